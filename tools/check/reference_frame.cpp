// The checker's reference frame: the renderer's own draw_plasma into plain memory, plus each
// pixel's index and exact sum for the single-precision allowance.

#include "tools/check/reference_frame.hpp"

#include <cmath>
#include <cstdlib>

#include "core/memory_surface.hpp"

namespace velmora::check {

FramePeriods periods_of_frame(std::int64_t frame) {
    // An unseeded rand() gives the sequence of seed 1.
    std::srand(1);
    int r1 = 0;
    int r2 = 0;
    // Frame n keeps the (2n-1)th and 2n-th values. Frame 0 draws nothing and passes 0 and 0.
    for (std::int64_t i = 0; i < frame; ++i) {
        r1 = std::rand();
        r2 = std::rand();
    }
    return frame_periods(r1, r2);
}

int msvcrt_rand(std::uint32_t& state) {
    // With state 1 this gives 2745024; bits 16 to 30 are 41.
    state = state * 214013u + 2531011u;
    return static_cast<int>((state >> 16) & 0x7FFFu);
}

FramePeriods msvcrt_periods_of_frame(std::int64_t frame) {
    // The state is local, so this needs no reseeding and touches nothing shared.
    std::uint32_t state = 1;
    int r1 = 0;
    int r2 = 0;
    for (std::int64_t i = 0; i < frame; ++i) {
        r1 = msvcrt_rand(state);
        r2 = msvcrt_rand(state);
    }
    return frame_periods(r1, r2);
}

ReferenceFrame::ReferenceFrame(FramePeriods periods) {
    build_palette<double>(palette_);
    MemorySurface surface(0);
    draw_plasma<double>(surface.begin_surface_drawing(), palette_, periods);
    pixels_ = surface.pixels();
    // The loops below start at 1, so row 0 and column 0 keep index 0 and distance 1.0, far from
    // any half-integer.
    indices_.assign(pixels_.size(), 0);
    half_distance_.assign(pixels_.size(), 1.0f);
    for (int y = 1; y < kSurfaceHeight; ++y) {
        const float s2 = std::sin(static_cast<float>(y) / periods.row_period);
        for (int x = 1; x < kSurfaceWidth; ++x) {
            const float s1 = std::sin(static_cast<float>(x) / periods.column_period);
            const float s3 = std::sin(static_cast<float>(x + y) / 16.0f);
            indices_[at(x, y)] = static_cast<std::uint8_t>(plasma_index<double>(s1, s2, s3));
            // Exact in double: each term is a multiple of 2^-30 below 2^8.
            const double sum = 128.0 * static_cast<double>(s1) + 32.0 * static_cast<double>(s2) +
                               64.0 * static_cast<double>(s3);
            // The fractional part minus 0.5, taken absolutely, is the distance to the nearest
            // half-integer: a sum of 10.49 gives 0.01.
            half_distance_[at(x, y)] = static_cast<float>(std::fabs(sum - std::floor(sum) - 0.5));
        }
    }
}

// Row-major with no bounds check, so x and y must lie inside the surface.
std::size_t ReferenceFrame::at(int x, int y) const {
    return static_cast<std::size_t>(y) * std::size_t{kSurfaceWidth} + static_cast<std::size_t>(x);
}

Rgb ReferenceFrame::colour(int x, int y) const {
    const std::uint32_t word = pixels_[at(x, y)];
    return {static_cast<int>((word >> 16) & 0xFFu), static_cast<int>((word >> 8) & 0xFFu),
            static_cast<int>(word & 0xFFu)};
}

int ReferenceFrame::index(int x, int y) const {
    return indices_[at(x, y)];
}

double ReferenceFrame::half_distance(int x, int y) const {
    return half_distance_[at(x, y)];
}

Rgb ReferenceFrame::palette_colour(int index) const {
    // Only the low 8 bits are used, so 256 reads entry 0 and -1 reads entry 255.
    const int i = index & 255;
    return {static_cast<int>(palette_.entry(0, i)), static_cast<int>(palette_.entry(1, i)),
            static_cast<int>(palette_.entry(2, i))};
}

}  // namespace velmora::check
