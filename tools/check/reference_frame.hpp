// The picture a run's last frame must show, computed by the project's own plasma arithmetic.
// This file and its .cpp are compiled for the checker alone, with fixed strict floating-point
// settings that come after any flags of the user's, in double precision.
#pragma once

#include <cstdint>
#include <vector>

#include "core/plasma_renderer.hpp"

namespace velmora::check {

struct Rgb {
    int red = 0, green = 0, blue = 0;
    bool operator==(const Rgb&) const = default;
};

// The periods of frame `frame` (1 for the first): the C library's unseeded rand() sequence,
// values 2 * frame - 1 and 2 * frame, drawn here in this process.
FramePeriods periods_of_frame(std::int64_t frame);

// The same for a program whose rand() is msvcrt's (the Windows builds): state x 214013 +
// 2531011 from seed 1, bits 16 to 30.
FramePeriods msvcrt_periods_of_frame(std::int64_t frame);
int msvcrt_rand(std::uint32_t& state);

class ReferenceFrame {
public:
    explicit ReferenceFrame(FramePeriods periods);

    Rgb colour(int x, int y) const;  // as plotted, for x 1..1279 and y 1..719
    int index(int x, int y) const;   // its palette index
    // How far the exact weighted sum lies from the nearest half-integer. Within 2^-16,
    // single-precision builds may take the neighbouring index; within 2^-17, so may a build
    // whose sinf differs from this C library's by one unit in the last place.
    double half_distance(int x, int y) const;
    Rgb palette_colour(int index) const;

private:
    std::size_t at(int x, int y) const;
    PlasmaPalette palette_;
    std::vector<std::uint32_t> pixels_;  // surface words: blue in bits 0-7, red in 16-23
    std::vector<std::uint8_t> indices_;
    std::vector<float> half_distance_;
};

}  // namespace velmora::check
