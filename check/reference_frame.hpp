// The picture a frame must show, computed by the project's own plasma arithmetic in the
// precision the program declares. This file and its .cpp are compiled for the checker alone,
// with fixed strict floating-point settings that come after any flags of the user's.
#pragma once

#include <cstdint>
#include <vector>

#include "core/plasma_renderer.hpp"

namespace velmora::check {

struct Rgb {
    int red = 0, green = 0, blue = 0;
    bool operator==(const Rgb&) const = default;
};

// Double: the weighted sum exact, halves rounded away from zero. Single: the first two terms
// summed and rounded to float, the third added and rounded again, 0.5 added or subtracted in
// float, then truncation.
enum class Precision { double_precision, single_precision };
const char* precision_name(Precision precision);  // "double precision", "single precision"

enum class RandLibrary { c, msvcrt };

// The periods of frames 1 to `frames` in order: frame n takes the 2n-1th and 2nth values of
// the library's unseeded rand() sequence (the C library's drawn here in this process; msvcrt's:
// state x 214013 + 2531011 from seed 1, bits 16 to 30).
std::vector<FramePeriods> periods_sequence(std::int64_t frames, RandLibrary library);
FramePeriods periods_of_frame(std::int64_t frame);  // the C library's
FramePeriods msvcrt_periods_of_frame(std::int64_t frame);
int msvcrt_rand(std::uint32_t& state);

// One pixel's palette index, without a whole frame (for recognising a picture by a few pixels).
int pixel_index(FramePeriods periods, Precision precision, int x, int y);
// The exact weighted sum's distance from the nearest half-integer.
double pixel_half_distance(FramePeriods periods, int x, int y);
// A palette entry's colour as 0xRRGGBB (index taken modulo 256).
std::uint32_t palette_rgb(int index);

class ReferenceFrame {
public:
    ReferenceFrame(FramePeriods periods, Precision precision = Precision::double_precision);

    FramePeriods periods() const { return periods_; }
    Precision precision() const { return precision_; }
    // The whole 1280 x 720 picture as 0xRRGGBB words, row by row; row 0 and column 0 are
    // never drawn, so they stay black.
    const std::vector<std::uint32_t>& rgb() const { return rgb_; }
    std::uint32_t rgb(int x, int y) const { return rgb_[at(x, y)]; }
    Rgb colour(int x, int y) const;  // as plotted, for x 1..1279 and y 1..719
    int index(int x, int y) const;   // its palette index
    // How far the exact weighted sum lies from the nearest half-integer: where a program's
    // sinf differs from this C library's by one unit in the last place, the sum moves by at
    // most 2^-17.
    double half_distance(int x, int y) const;
    Rgb palette_colour(int index) const;

private:
    static std::size_t at(int x, int y) {
        return static_cast<std::size_t>(y) * std::size_t{kSurfaceWidth} + static_cast<std::size_t>(x);
    }
    FramePeriods periods_;
    Precision precision_;
    std::vector<std::uint32_t> rgb_;
    std::vector<std::uint8_t> indices_;
    std::vector<float> half_distance_;
};

}  // namespace velmora::check
