// Centring a window's outer frame on a monitor, from hand-worked cases.

#include <gtest/gtest.h>

#include "core/centring.hpp"

namespace {

// Each case is traced through centred_frame_origin. The origin is the monitor's corner plus half
// the space left over, truncated, and is held at the monitor's edge where the frame is larger. For
// example, a 1282-wide frame on the 1280-wide monitor at -1280 leaves -2, so x stays at -1280,
// while y is (1024 - 742) / 2 = 141.
TEST(Centring, OuterFrameOriginOnTheMonitor) {
    struct Case {
        const char* what;
        velmora::MonitorRect monitor;
        int outer_width, outer_height;
        velmora::FrameOrigin origin;
    };
    const Case cases[] = {
        // (1920 - 1282) / 2 = 319, (1080 - 742) / 2 = 169
        {"a 1920x1080 screen", {0, 0, 1920, 1080}, 1282, 742, {319, 169}},
        {"the right one of two side by side", {1920, 0, 1920, 1080}, 1282, 742, {1920 + 319, 169}},
        {"below another monitor", {0, 1080, 2560, 1440}, 1282, 742, {639, 1080 + 349}},
        {"left of the origin", {-1280, 0, 1280, 1024}, 1282, 742, {-1280, 141}},
        // 641 / 2 = 320.5 and 361 / 2 = 180.5, truncated
        {"odd leftovers truncate", {0, 0, 1921, 1081}, 1280, 720, {320, 180}},
        {"a frame exactly the monitor's size", {0, 0, 1280, 720}, 1280, 720, {0, 0}},
        {"wider than the monitor: at its left edge", {0, 0, 1024, 768}, 1282, 742, {0, 13}},
        {"taller than the monitor: at its top edge", {0, 0, 1920, 700}, 1282, 742, {319, 0}},
        {"larger both ways, on a monitor off the origin", {1920, 100, 800, 600}, 1282, 742, {1920, 100}},
    };
    for (const Case& c : cases) {
        const velmora::FrameOrigin origin = velmora::centred_frame_origin(c.monitor, c.outer_width, c.outer_height);
        // The case's label goes with each failed expectation, since the loop sets no trace.
        EXPECT_EQ(origin.x, c.origin.x) << c.what;
        EXPECT_EQ(origin.y, c.origin.y) << c.what;
    }
}

}  // namespace
