// Comparing a shown picture with the frame it must be, pixel by pixel, on plain buffers: the
// one loop over a frame's pixels, the exact check with the allowance for a foreign sinf, and
// the explanation of a picture caught between two presents. No X types.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "check/reference_frame.hpp"
#include "check/shown_frame.hpp"

namespace velmora::check {

// The one allowance: a program whose sinf is not this C library's may show the neighbouring
// palette index where the exact sum lies within 2^-17 of a half-integer (within 2^-16 + 2^-17
// for a single-precision program, whose float sum moves by its own rounding on top).
enum class Allowance { none, foreign_sinf };
double allowance_window(Allowance allowance, Precision precision);

struct PixelMismatch {
    int x = 0, y = 0;
    std::uint32_t got_rgb = 0, expected_rgb = 0;  // 0xRRGGBB, the shown one widened to 8 bits
};

struct FrameCheck {
    long differing = 0;  // pixels that are not as expected and not allowed
    long allowed = 0;    // pixels off by what the allowance covers
    std::optional<PixelMismatch> first;
};

enum class PixelMark : std::uint8_t { same = 0, allowed = 1, differing = 2 };

// The one loop: every pixel of `shown` (its top-left width x height) against `expected`
// (0xRRGGBB, row by row, same size), within the screen's quantisation. A differing pixel that
// `forgive(x, y, levels)` accepts counts as allowed. `marks`, when given, receives each
// pixel's mark.
template <typename Forgive>
FrameCheck frame_difference(const ShownFrame& shown, std::span<const std::uint32_t> expected, int width, int height,
                            Forgive&& forgive, std::vector<PixelMark>* marks = nullptr) {
    FrameCheck check;
    if (marks != nullptr) marks->assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), PixelMark::same);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
            const std::uint32_t levels = shown.at(x, y);
            if (shows(levels, expected[at], shown.bits)) continue;
            PixelMark mark = PixelMark::differing;
            if (forgive(x, y, levels)) {
                ++check.allowed;
                mark = PixelMark::allowed;
            } else if (++check.differing == 1) {
                check.first = PixelMismatch{x, y, rgb_of_levels(levels, shown.bits), expected[at]};
            }
            if (marks != nullptr) (*marks)[at] = mark;
        }
    }
    return check;
}

// Every pixel of the 1280 x 720 picture against the reference: exact (row 0 and column 0
// black), but for what the allowance covers.
FrameCheck check_frame(const ShownFrame& shown, const ReferenceFrame& expected, Allowance allowance,
                       std::vector<PixelMark>* marks = nullptr);

// Whether every pixel is that of `earlier` or `later` (each within the allowance): a picture
// caught while one present replaced the other.
bool is_blend_of(const ShownFrame& shown, const ReferenceFrame& earlier, const ReferenceFrame& later,
                 Allowance allowance);

// Whether the picture is wholly black: the window before its first present.
bool is_blank(const ShownFrame& shown);

}  // namespace velmora::check
