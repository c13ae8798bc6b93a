// Where the main window lands on screens of several monitors (set with xrandr --setmonitor
// on a wide Xvfb), with openbox and without a window manager: its outer frame centred on
// the primary monitor, else the first, else the whole screen, and at a monitor's edge where
// it is larger than the monitor.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/benchmark_run.hpp"
#include "display/x11/x11_display.hpp"
#include "private_x_server.hpp"
#include "x_test_support.hpp"

namespace {

// A monitor's rectangle in screen pixels, measured from the screen's top-left corner.
struct Rect {
    int x, y, width, height;
};

// One screen layout to check: the Xvfb screen, the monitors cut out of it, and the monitor the
// frame must be centred on.
struct Case {
    const char* what;
    const char* screen;                  // Xvfb's screen size
    std::vector<std::string> monitors;  // xrandr --setmonitor arguments, in order
    Rect expected_monitor;               // where the frame must be centred
};

// In each xrandr argument, a leading `*` marks the primary monitor. The narrow case has a 1024x768
// primary, narrower than the 1280-pixel client, so the frame is expected at that monitor's left
// edge.
const Case kCases[] = {
    {"primary on the left", "3840x1080",
     {"*LEFT 1920/508x1080/286+0+0 screen", "RIGHT 1920/508x1080/286+1920+0 none"}, {0, 0, 1920, 1080}},
    {"primary on the right", "3840x1080",
     {"LEFT 1920/508x1080/286+0+0 screen", "*RIGHT 1920/508x1080/286+1920+0 none"}, {1920, 0, 1920, 1080}},
    {"monitors of different sizes, the larger primary", "3840x1440",
     {"SMALL 1280/338x1024/271+0+0 screen", "*LARGE 2560/677x1440/381+1280+0 none"}, {1280, 0, 2560, 1440}},
    {"a primary monitor narrower than the window", "3840x1080",
     {"*NARROW 1024/270x768/203+0+0 screen", "WIDE 2816/745x1080/286+1024+0 none"}, {0, 0, 1024, 768}},
    {"none primary: the first one, though it lies on the right", "3840x1080",
     {"FIRST 1920/508x1080/286+1920+0 screen", "SECOND 1920/508x1080/286+0+0 none"}, {1920, 0, 1920, 1080}},
    {"no monitor beyond the screen itself", "3840x1080", {}, {0, 0, 3840, 1080}},
};

class Monitors : public ::testing::TestWithParam<bool> {};  // with openbox or without a window manager

TEST_P(Monitors, TheFrameIsCentredOnThePrimaryMonitor) {
    const bool window_manager = GetParam();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh server at depth 24, with screen 0 sized as the case gives.
        xtest::PrivateXServer server(24, window_manager, std::string("-screen 0 ") + c.screen + "x24");
        ASSERT_TRUE(server.started());
        // Monitors are added in the listed order, and the "none primary" case relies on that order
        // to make the right-hand monitor the first. Any xrandr failure ends the test.
        for (const std::string& monitor : c.monitors) {
            const std::string command = "DISPLAY=" + server.display() + " xrandr --setmonitor " + monitor + " >/dev/null";
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
        }
        // The display under test connects through `$DISPLAY`, so it must name this case's private
        // server.
        setenv("DISPLAY", server.display().c_str(), 1);
        setenv("VELMORA_TEST_X_STATE", "", 1);
        // The probe is a second, independent connection, used to find and measure the window from
        // outside.
        Display* probe = XOpenDisplay(server.display().c_str());
        ASSERT_NE(probe, nullptr);
        {
            velmora::X11Display display;
            display.init_services();
            display.init_render_screen();
            display.open_main_window(velmora::kWindowCaption);
            display.open_render_screen(display.main_window_handle());
            // Five rounds of draining events with 20 ms pauses give a window manager about 100 ms
            // to reparent and place the window before it is measured.
            for (int round = 0; round < 5; ++round) {
                while (display.poll_window_event() != velmora::WindowEvent::none) {
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            const auto window = xtest::find_window(probe, std::string(velmora::kWindowCaption));
            ASSERT_TRUE(window.has_value());
            int left = 0;
            int right = 0;
            int top = 0;
            int bottom = 0;
            if (window_manager) {
                // `_NET_FRAME_EXTENTS` holds the left, right, top and bottom borders. Without a
                // window manager all four stay 0, so the outer frame is the client area itself.
                const std::vector<unsigned long> extents = xtest::cardinals(probe, *window, "_NET_FRAME_EXTENTS");
                ASSERT_EQ(extents.size(), 4u);
                left = static_cast<int>(extents[0]);
                right = static_cast<int>(extents[1]);
                top = static_cast<int>(extents[2]);
                bottom = static_cast<int>(extents[3]);
                EXPECT_GT(top, 0) << "a title bar was asked for";
            }
            const xtest::Geometry client = xtest::client_geometry(probe, *window);
            EXPECT_EQ(client.width, 1280);
            EXPECT_EQ(client.height, 720);
            const Rect& m = c.expected_monitor;
            const int outer_width = 1280 + left + right;
            const int outer_height = 720 + top + bottom;
            // A frame larger than the monitor goes to the monitor's edge; otherwise it is centred.
            // Without a window manager and with the primary on the right: 1920 + (1920 - 1280) / 2
            // = 2240 and (1080 - 720) / 2 = 180. In the narrow case, 1280 > 1024 gives x = 0,
            // while y = (768 - 720) / 2 = 24.
            const int want_x = m.x + (outer_width > m.width ? 0 : (m.width - outer_width) / 2);
            const int want_y = m.y + (outer_height > m.height ? 0 : (m.height - outer_height) / 2);
            // Subtracting the left and top extents from the client origin gives the outer frame's
            // corner.
            EXPECT_EQ(client.x - left, want_x);
            EXPECT_EQ(client.y - top, want_y);
        }
        XCloseDisplay(probe);
    }
}

// The parameter becomes the instance's name, so each run shows whether openbox was present.
INSTANTIATE_TEST_SUITE_P(WindowManagers, Monitors, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("Openbox") : std::string("NoWindowManager");
                         });

}  // namespace
