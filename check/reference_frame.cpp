// The checker's reference frame: the renderer's own draw_plasma into plain memory in the
// declared precision, plus each pixel's index and the distance of its exact sum from a half.

#include "check/reference_frame.hpp"

#include <cmath>
#include <cstdlib>

#include "core/memory_surface.hpp"

namespace velmora::check {
namespace {

// Built once, in double precision, on first use and shared by every frame and pixel lookup; a
// function-local static is initialised only once, even with several threads.
const PlasmaPalette& palette() {
    static const PlasmaPalette table = [] {
        PlasmaPalette built;
        build_palette<double>(built);
        return built;
    }();
    return table;
}

struct Sines {
    float s1, s2, s3;
};

// The three sines are taken in float; the third term's divisor is fixed at 16, while the first two
// follow the frame's periods.
Sines sines(FramePeriods periods, int x, int y) {
    return {std::sin(static_cast<float>(x) / periods.column_period),
            std::sin(static_cast<float>(y) / periods.row_period), std::sin(static_cast<float>(x + y) / 16.0f)};
}

double half_distance_of(const Sines& s) {
    // Exact in double: each term is a multiple of 2^-30 below 2^8.
    const double sum = 128.0 * static_cast<double>(s.s1) + 32.0 * static_cast<double>(s.s2) +
                       64.0 * static_cast<double>(s.s3);
    // The fractional part's distance from one half: a sum of 3.5 gives 0, and 3.0 gives 0.5, the
    // largest possible value.
    return std::fabs(sum - std::floor(sum) - 0.5);
}

int index_of(const Sines& s, Precision precision) {
    return precision == Precision::single_precision ? plasma_index<float>(s.s1, s.s2, s.s3)
                                                    : plasma_index<double>(s.s1, s.s2, s.s3);
}

}  // namespace

const char* precision_name(Precision precision) {
    return precision == Precision::single_precision ? "single precision" : "double precision";
}

// Starting from state 1, the state becomes 2745024 and the call returns 41; the next call returns
// 18467. The arithmetic wraps modulo 2^32, and the 15 kept bits keep results in 0 to 32767.
int msvcrt_rand(std::uint32_t& state) {
    state = state * 214013u + 2531011u;
    return static_cast<int>((state >> 16) & 0x7FFFu);
}

std::vector<FramePeriods> periods_sequence(std::int64_t frames, RandLibrary library) {
    std::vector<FramePeriods> sequence;
    // A frame count of zero or less gives an empty list.
    if (frames <= 0) return sequence;
    sequence.reserve(static_cast<std::size_t>(frames));
    // An unseeded rand() gives the sequence of seed 1.
    std::srand(1);
    // srand(1) restarts the C library's sequence, so rand calls made earlier in this process do
    // not shift it; msvcrt's state is kept separately, from the same seed.
    std::uint32_t state = 1;
    for (std::int64_t n = 0; n < frames; ++n) {
        // Each frame consumes two values in a row, so frame 3 uses the fifth and sixth.
        const int r1 = library == RandLibrary::msvcrt ? msvcrt_rand(state) : std::rand();
        const int r2 = library == RandLibrary::msvcrt ? msvcrt_rand(state) : std::rand();
        sequence.push_back(frame_periods(r1, r2));
    }
    return sequence;
}

FramePeriods periods_of_frame(std::int64_t frame) {
    // Builds the whole sequence up to the frame and keeps its last entry, so the cost grows with
    // the frame number.
    return periods_sequence(frame, RandLibrary::c).back();
}

FramePeriods msvcrt_periods_of_frame(std::int64_t frame) {
    return periods_sequence(frame, RandLibrary::msvcrt).back();
}

int pixel_index(FramePeriods periods, Precision precision, int x, int y) {
    return index_of(sines(periods, x, y), precision);
}

double pixel_half_distance(FramePeriods periods, int x, int y) {
    return half_distance_of(sines(periods, x, y));
}

std::uint32_t palette_rgb(int index) {
    // The mask wraps any index into the table: 256 gives 0, and -1 gives 255.
    const int i = index & 255;
    return static_cast<std::uint32_t>(palette().entry(0, i)) << 16 |
           static_cast<std::uint32_t>(palette().entry(1, i)) << 8 | static_cast<std::uint32_t>(palette().entry(2, i));
}

ReferenceFrame::ReferenceFrame(FramePeriods periods, Precision precision) : periods_(periods), precision_(precision) {
    // The renderer's own loop draws the picture; the indices below are the same arithmetic
    // again, kept for the messages and for the allowance of a foreign sinf.
    MemorySurface surface(0);
    if (precision == Precision::single_precision) {
        draw_plasma<float>(surface.begin_surface_drawing(), palette(), periods);
    } else {
        draw_plasma<double>(surface.begin_surface_drawing(), palette(), periods);
    }
    rgb_ = surface.pixels();
    // Only the low 24 bits are kept, so the top byte of the surface's words never enters a
    // comparison.
    for (std::uint32_t& word : rgb_) word &= 0xFFFFFFu;
    indices_.assign(rgb_.size(), 0);
    // The loops start at 1, so row 0 and column 0 keep index 0 and a distance of 1.0, above the
    // 0.5 that any drawn pixel can reach.
    half_distance_.assign(rgb_.size(), 1.0f);
    for (int y = 1; y < kSurfaceHeight; ++y) {
        for (int x = 1; x < kSurfaceWidth; ++x) {
            const Sines s = sines(periods, x, y);
            indices_[at(x, y)] = static_cast<std::uint8_t>(index_of(s, precision));
            half_distance_[at(x, y)] = static_cast<float>(half_distance_of(s));
        }
    }
}

Rgb ReferenceFrame::colour(int x, int y) const {
    const std::uint32_t word = rgb_[at(x, y)];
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
    const std::uint32_t word = palette_rgb(index);
    return {static_cast<int>(word >> 16), static_cast<int>((word >> 8) & 0xFFu), static_cast<int>(word & 0xFFu)};
}

}  // namespace velmora::check
