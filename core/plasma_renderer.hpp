// The benchmark's workload: every pixel of a frame from three sine waves and the palette,
// each handed to plot_pixel on its own. Precision is the template parameter Real (double
// or float); the sines and their arguments are single precision in both.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/drawing_record.hpp"
#include "core/palette.hpp"

#if defined(VELMORA_TEST_FAULT_TWO_THREADS)
#include <thread>
#endif
#if defined(VELMORA_TEST_FAULT_SINES_LOOKED_UP) || defined(VELMORA_TEST_FAULT_PICTURES_REPLAYED)
#include <vector>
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

#if defined(VELMORA_TEST_FAULT_SINES_LOOKED_UP)
// Every sine a frame can need, taken once at start-up with the same arguments as the
// drawing's: by column period (A - 20) and column, by row period (B - 8) and row, and by
// x + y. Row and column 0 are never drawn, so their entries (and diagonals 0 and 1) stay 0.
struct SineTables {
    std::vector<float> columns = std::vector<float>(std::size_t{16} * kSurfaceWidth);
    std::vector<float> rows = std::vector<float>(std::size_t{21} * kSurfaceHeight);
    std::vector<float> diagonals = std::vector<float>(std::size_t{kSurfaceWidth} + kSurfaceHeight - 1);

    SineTables() {
        for (int a = 0; a < 16; ++a) {
            for (int x = 1; x < kSurfaceWidth; ++x) {
                columns[static_cast<std::size_t>(a) * kSurfaceWidth + static_cast<std::size_t>(x)] =
                    std::sin(static_cast<float>(x) / static_cast<float>(a + 20));
            }
        }
        for (int b = 0; b < 21; ++b) {
            for (int y = 1; y < kSurfaceHeight; ++y) {
                rows[static_cast<std::size_t>(b) * kSurfaceHeight + static_cast<std::size_t>(y)] =
                    std::sin(static_cast<float>(y) / static_cast<float>(b + 8));
            }
        }
        for (int d = 2; d < kSurfaceWidth + kSurfaceHeight - 1; ++d) {
            diagonals[static_cast<std::size_t>(d)] = std::sin(static_cast<float>(d) / 16.0f);
        }
    }
};
inline const SineTables kSineTables;

// The frame from the tables: no sine is taken while drawing.
template <typename Real>
void draw_plasma_looked_up(const DrawingRecord& drawing, const PlasmaPalette& palette, FramePeriods periods) {
    const float* columns =
        kSineTables.columns.data() + static_cast<std::ptrdiff_t>(static_cast<int>(periods.column_period) - 20) * kSurfaceWidth;
    const float* rows =
        kSineTables.rows.data() + static_cast<std::ptrdiff_t>(static_cast<int>(periods.row_period) - 8) * kSurfaceHeight;
    const float* diagonals = kSineTables.diagonals.data();
    for (int y = 1; y < kSurfaceHeight; ++y) {
        for (int x = 1; x < kSurfaceWidth; ++x) {
            const int index = plasma_index<Real>(columns[x], rows[y], diagonals[x + y]);
            drawing.plot_pixel(x, y, palette_colour(palette, index));
        }
    }
}
#endif

#if defined(VELMORA_TEST_FAULT_PICTURES_REPLAYED)
// Each pair of periods' palette indices, worked out at its first drawing and kept (one byte
// a pixel, at most 16 x 21 pairs); every later frame with that pair only looks them up.
template <typename Real>
void draw_plasma_replayed(const DrawingRecord& drawing, const PlasmaPalette& palette, FramePeriods periods) {
    static std::vector<std::uint8_t> kept[16 * 21];
    std::vector<std::uint8_t>& indices =
        kept[(static_cast<int>(periods.column_period) - 20) * 21 + static_cast<int>(periods.row_period) - 8];
    const auto at = [](int x, int y) { return static_cast<std::size_t>(y) * kSurfaceWidth + static_cast<std::size_t>(x); };
    if (indices.empty()) {
        indices.resize(std::size_t{kSurfaceWidth} * kSurfaceHeight);
        for (int y = 1; y < kSurfaceHeight; ++y) {
            const float s2 = std::sin(static_cast<float>(y) / periods.row_period);
            for (int x = 1; x < kSurfaceWidth; ++x) {
                const float s1 = std::sin(static_cast<float>(x) / periods.column_period);
                const float s3 = std::sin(static_cast<float>(x + y) / 16.0f);
                indices[at(x, y)] = static_cast<std::uint8_t>(plasma_index<Real>(s1, s2, s3));
            }
        }
    }
    for (int y = 1; y < kSurfaceHeight; ++y) {
        for (int x = 1; x < kSurfaceWidth; ++x) drawing.plot_pixel(x, y, palette_colour(palette, indices[at(x, y)]));
    }
}
#endif

#if defined(VELMORA_TEST_FAULT_SIGNATURE_PIXELS_ONLY)
// Plots only the 256 pixels that velmora-check samples to recognise a frame (its position
// generator, copied) over `previous`, the whole picture of the frame before, copied first:
// the surface alternates between two images, and this one holds an older frame.
template <typename Real>
void draw_signature_pixels(const DrawingRecord& drawing, const DrawingRecord& previous, const PlasmaPalette& palette,
                           FramePeriods periods) {
    if (previous.pixels != nullptr && previous.pixels != drawing.pixels) {
        for (int y = 0; y < kSurfaceHeight; ++y) {
            std::memcpy(drawing.pixels + y * drawing.pitch_bytes, previous.pixels + y * previous.pitch_bytes,
                        std::size_t{kSurfaceWidth} * kSurfaceBytesPerPixel);
        }
    }
    std::uint32_t state = 12345;
    for (int i = 0; i < 256; ++i) {
        state = state * 1664525u + 1013904223u;
        const int x = 1 + static_cast<int>((state >> 8) % (kSurfaceWidth - 1));
        state = state * 1664525u + 1013904223u;
        const int y = 1 + static_cast<int>((state >> 8) % (kSurfaceHeight - 1));
        const float s1 = std::sin(static_cast<float>(x) / periods.column_period);
        const float s2 = std::sin(static_cast<float>(y) / periods.row_period);
        const float s3 = std::sin(static_cast<float>(x + y) / 16.0f);
        drawing.plot_pixel(x, y, palette_colour(palette, plasma_index<Real>(s1, s2, s3)));
    }
}
#endif

// Plots columns 1..1279 of rows 1..719, row by row; row 0 and column 0 are never drawn.
template <typename Real>
void draw_plasma(const DrawingRecord& drawing, const PlasmaPalette& palette, FramePeriods periods) {
#if defined(VELMORA_TEST_FAULT_TWO_THREADS)
    // The upper half on a thread of its own, the lower half here: two cores' work a frame.
    std::thread upper([&] { draw_plasma_rows<Real, 1, kSurfaceHeight / 2>(drawing, palette, periods); });
    draw_plasma_rows<Real, kSurfaceHeight / 2, kSurfaceHeight>(drawing, palette, periods);
    upper.join();
#elif defined(VELMORA_TEST_FAULT_SINES_LOOKED_UP)
    draw_plasma_looked_up<Real>(drawing, palette, periods);
#elif defined(VELMORA_TEST_FAULT_PICTURES_REPLAYED)
    draw_plasma_replayed<Real>(drawing, palette, periods);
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
