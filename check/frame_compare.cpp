// The exact check of a frame and the blend of two, both through frame_difference.

#include "check/frame_compare.hpp"

namespace velmora::check {
namespace {

// A pixel one palette step off where the allowance covers its sum.
bool neighbour_allowed(const ReferenceFrame& expected, int x, int y, std::uint32_t levels, ChannelBits bits,
                       double window) {
    if (x == 0 || y == 0 || window <= 0 || expected.half_distance(x, y) > window) return false;
    const int index = expected.index(x, y);
    return shows(levels, palette_rgb(index + 1), bits) || shows(levels, palette_rgb(index - 1), bits);
}

}  // namespace

double allowance_window(Allowance allowance, Precision precision) {
    if (allowance == Allowance::none) return 0;
    constexpr double kSinfUlp = 1.0 / 131072;  // 2^-17: 128 x one unit in the last place of a sine
    constexpr double kFloatSum = 1.0 / 65536;  // 2^-16: how far a float sum lies from the exact one
    return precision == Precision::single_precision ? kSinfUlp + kFloatSum : kSinfUlp;
}

FrameCheck check_frame(const ShownFrame& shown, const ReferenceFrame& expected, Allowance allowance,
                       std::vector<PixelMark>* marks) {
    const double window = allowance_window(allowance, expected.precision());
    return frame_difference(
        shown, expected.rgb(), kSurfaceWidth, kSurfaceHeight,
        [&](int x, int y, std::uint32_t levels) { return neighbour_allowed(expected, x, y, levels, shown.bits, window); },
        marks);
}

bool is_blend_of(const ShownFrame& shown, const ReferenceFrame& earlier, const ReferenceFrame& later,
                 Allowance allowance) {
    const double window = allowance_window(allowance, earlier.precision());
    const FrameCheck check = frame_difference(
        shown, earlier.rgb(), kSurfaceWidth, kSurfaceHeight, [&](int x, int y, std::uint32_t levels) {
            return neighbour_allowed(earlier, x, y, levels, shown.bits, window) ||
                   shows(levels, later.rgb(x, y), shown.bits) ||
                   neighbour_allowed(later, x, y, levels, shown.bits, window);
        });
    return check.differing == 0;
}

bool is_blank(const ShownFrame& shown) {
    for (const std::uint32_t levels : shown.levels) {
        if (levels != 0) return false;
    }
    return true;
}

}  // namespace velmora::check
