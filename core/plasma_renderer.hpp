// The benchmark's workload: every pixel of a frame from three sine waves and the palette,
// each handed to plot_pixel on its own. Precision is the template parameter Real (double
// or float); the sines and their arguments are single precision in both.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "core/drawing_record.hpp"
#include "core/palette.hpp"

#if defined(VELMORA_TEST_FAULT_TWO_THREADS)
#include <thread>
#endif

namespace velmora {

struct FramePeriods {
    float column_period;  // A: divides the column x; 20..35
    float row_period;     // B: divides the row y; 8..28
};

// r1 and r2 are two successive rand() values, r1 drawn first.
constexpr FramePeriods frame_periods(int r1, int r2) {
    return {static_cast<float>(r1 % 16 + 20), static_cast<float>(r2 % 21 + 8)};
}

// Nearest integer, halves away from zero, in the value's own precision.
inline std::int64_t round_half_away(double v) {
    return v >= 0.0 ? static_cast<std::int64_t>(v + 0.5) : static_cast<std::int64_t>(v - 0.5);
}
inline std::int64_t round_half_away(float v) {
    return v >= 0.0f ? static_cast<std::int64_t>(v + 0.5f) : static_cast<std::int64_t>(v - 0.5f);
}

// Palette index for the three sines of one pixel. In double the weighted sum is exact; in
// float it is rounded after the first two terms and again after the third.
// VELMORA_TEST_FAULT_* are set only by deliberately wrong builds that the checker's tests
// must catch (tests/CMakeLists.txt); no real build defines them.
template <typename Real>
inline int plasma_index(float s1, float s2, float s3) {
#if defined(VELMORA_TEST_FAULT_SUM_IN_DOUBLE)
    using Sum = double;
#else
    using Sum = Real;
#endif
    const Sum partial = Sum{128} * static_cast<Sum>(s1) + Sum{32} * static_cast<Sum>(s2);
    const Sum sum = partial + Sum{64} * static_cast<Sum>(s3);
#if defined(VELMORA_TEST_FAULT_TIES_TO_EVEN)
    return static_cast<int>(static_cast<std::int64_t>(std::nearbyint(sum)) & 255);
#else
    return static_cast<int>(round_half_away(sum) & 255);
#endif
}

inline PackedRgb palette_colour(const PlasmaPalette& palette, int index) {
    return static_cast<PackedRgb>(palette.entry(0, index)) | static_cast<PackedRgb>(palette.entry(1, index)) << 8 |
           static_cast<PackedRgb>(palette.entry(2, index)) << 16;
}

// Plots columns 1..1279 of rows FirstRow..EndRow - 1, row by row. The rows are constants of
// the instance, so the whole frame's loop is compiled as if written out with its bounds.
template <typename Real, std::int64_t FirstRow, std::int64_t EndRow>
void draw_plasma_rows(const DrawingRecord& drawing, const PlasmaPalette& palette, FramePeriods periods) {
    for (std::int64_t y = FirstRow; y < EndRow; ++y) {
        const float s2 = std::sin(static_cast<float>(y) / periods.row_period);
        for (std::int64_t x = 1; x < kSurfaceWidth; ++x) {
            const float s1 = std::sin(static_cast<float>(x) / periods.column_period);
            const float s3 = std::sin(static_cast<float>(x + y) / 16.0f);
            drawing.plot_pixel(x, y, palette_colour(palette, plasma_index<Real>(s1, s2, s3)));
        }
    }
}

// Plots columns 1..1279 of rows 1..719, row by row; row 0 and column 0 are never drawn.
template <typename Real>
void draw_plasma(const DrawingRecord& drawing, const PlasmaPalette& palette, FramePeriods periods) {
#if defined(VELMORA_TEST_FAULT_TWO_THREADS)
    // The upper half on a thread of its own, the lower half here: two cores' work a frame.
    std::thread upper([&] { draw_plasma_rows<Real, 1, kSurfaceHeight / 2>(drawing, palette, periods); });
    draw_plasma_rows<Real, kSurfaceHeight / 2, kSurfaceHeight>(drawing, palette, periods);
    upper.join();
#else
    draw_plasma_rows<Real, 1, kSurfaceHeight>(drawing, palette, periods);
#endif
}

// One frame: open drawing on the surface, draw the periods from rand() (never seeded here),
// plot, close drawing. Surface provides DrawingRecord begin_surface_drawing() and end_drawing().
template <typename Real, typename Surface>
void render_plasma_frame(Surface& surface, const PlasmaPalette& palette) {
    const DrawingRecord drawing = surface.begin_surface_drawing();
    const int r1 = std::rand();
    const int r2 = std::rand();
    draw_plasma<Real>(drawing, palette, frame_periods(r1, r2));
    surface.end_drawing();
}

}  // namespace velmora
