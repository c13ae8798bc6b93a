// The X11 display under a real X server with a window manager, beyond what every display
// promises (x11_display_contract_test.cpp): the window's hints as another program sees
// them (its size and place: monitor_test.cpp), shared memory seen from outside, and the picture after a repaint request; and on a
// server of its own without a window manager, the picture after a resize.

#include <gtest/gtest.h>

#include <X11/Xutil.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <thread>

#include "core/benchmark_run.hpp"
#include "core/memory_surface.hpp"
#include "core/plasma_renderer.hpp"
#include "private_x_server.hpp"
#include "window_shows.hpp"
#include "display/x11/x11_display.hpp"
#include "check/frame_compare.hpp"
#include "x_test_support.hpp"

namespace {

using velmora::kSurfaceHeight;
using velmora::kSurfaceWidth;

constexpr velmora::FramePeriods kPeriods{27, 13};

// Pixels of the window's top-left 1280 x 720 that differ from the frame (row 0 and column 0
// must be black), with the first few described.
int differences_shown(Display* probe, Window window, const velmora::MemorySurface& frame, std::string& first) {
    const std::vector<std::uint32_t> shown = xtest::read_pixels(probe, window, kSurfaceWidth, kSurfaceHeight);
    if (shown.size() != frame.pixels().size()) {
        first = "no picture was read";
        return kSurfaceWidth * kSurfaceHeight;
    }
    // Row 0 and column 0 are never drawn, so they stay black.
    std::vector<std::uint32_t> want(frame.pixels().size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        const bool edge = i < std::size_t{kSurfaceWidth} || i % std::size_t{kSurfaceWidth} == 0;
        want[i] = edge ? 0u : frame.pixels()[i] & 0xFFFFFFu;
    }
    first.clear();
    int described = 0;
    const velmora::check::FrameCheck check = velmora::check::frame_difference(
        velmora::check::shown_from_rgb(kSurfaceWidth, kSurfaceHeight, shown), want, kSurfaceWidth, kSurfaceHeight,
        [&](int x, int y, std::uint32_t got) {
            if (++described <= 5) {
                std::ostringstream text;
                text << " (" << x << ", " << y << "): " << std::hex << got << " not "
                     << want[static_cast<std::size_t>(y * kSurfaceWidth + x)] << ";";
                first += text.str();
            }
            return false;
        });
    return static_cast<int>(check.differing);
}

// Lets the window manager and the window exchange what they have to, as the run's drain does.
void settle(velmora::X11Display& display) {
    for (int round = 0; round < 10; ++round) {
        while (display.poll_window_event() != velmora::WindowEvent::none) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Opens the display as the run does and presents one frame of kPeriods.
void show_frame(velmora::X11Display& display, const velmora::PlasmaPalette& palette) {
    display.init_services();
    display.init_render_screen();
    display.open_main_window(velmora::kWindowCaption);
    display.open_render_screen(display.main_window_handle());
    display.create_surface();
    settle(display);
    velmora::draw_plasma<double>(display.begin_surface_drawing(), palette, kPeriods);
    display.end_drawing();
    display.copy_surface_to_screen();
    display.present_screen();
}

class DisplayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const std::string name = xtest::test_display_name();
        ASSERT_FALSE(name.empty()) << "no X display for the tests";
        setenv("DISPLAY", name.c_str(), 1);
        probe = xtest::open_test_display();
        ASSERT_NE(probe, nullptr) << "cannot open " << name;

        velmora::build_palette<double>(palette);
        expected = std::make_unique<velmora::MemorySurface>(0);
        velmora::draw_plasma<double>(expected->begin_surface_drawing(), palette, kPeriods);
        display = std::make_unique<velmora::X11Display>();
        show_frame(*display, palette);

        const auto found = xtest::find_window(probe, std::string(velmora::kWindowCaption));
        ASSERT_TRUE(found.has_value()) << "window not found by its caption";
        window = *found;
    }
    static void TearDownTestSuite() {
        display.reset();
        if (probe != nullptr) XCloseDisplay(probe);
        probe = nullptr;
    }

    static void settle() { ::settle(*display); }

    static int differences_from(const velmora::MemorySurface& frame, std::string& first) {
        return differences_shown(probe, window, frame, first);
    }

    static void expect_window_shows(const velmora::MemorySurface& frame) {
        velmora_test::expect_window_shows([&](std::string& first) { return differences_from(frame, first); });
    }
    static void expect_window_shows_the_frame() { expect_window_shows(*expected); }

    static inline Display* probe = nullptr;
    static inline Window window = 0;
    static inline std::unique_ptr<velmora::X11Display> display;
    static inline velmora::PlasmaPalette palette;
    static inline std::unique_ptr<velmora::MemorySurface> expected;
};

TEST_F(DisplayTest, AsksForTitleAndBorderOnlyMoveOnlyAndAFixedSize) {
    const std::vector<unsigned long> motif = xtest::cardinals(probe, window, "_MOTIF_WM_HINTS");
    ASSERT_GE(motif.size(), 3u);
    EXPECT_EQ(motif[0], 1u | 2u) << "functions and decorations given";
    EXPECT_EQ(motif[1], 4u) << "move only";
    EXPECT_EQ(motif[2], 2u | 8u) << "border and title";

    XSizeHints hints{};
    long supplied = 0;
    ASSERT_NE(XGetWMNormalHints(probe, window, &hints, &supplied), 0);
    ASSERT_TRUE((hints.flags & PMinSize) && (hints.flags & PMaxSize));
    EXPECT_EQ(hints.min_width, 1280);
    EXPECT_EQ(hints.max_width, 1280);
    EXPECT_EQ(hints.min_height, 720);
    EXPECT_EQ(hints.max_height, 720);
}

// Seen from outside, not only as the display reports it: the X server has attached a
// segment that this process made, and presenting frames writes far less than one frame's
// pixels to the connection.
TEST_F(DisplayTest, FramesReachTheWindowThroughSharedMemory) {
    EXPECT_EQ(display->frame_transport(), velmora::FrameTransport::shared_memory);
    const pid_t server = xtest::test_x_server_pid();
    ASSERT_NE(server, 0) << "no pid of the tests' X server";
    EXPECT_GE(xtest::segments_attached_by(getpid(), server), 1) << "the X server attached no segment of ours";
    const long long written_before = xtest::bytes_written_by(getpid());
    ASSERT_GE(written_before, 0) << "cannot read /proc/PID/io";
    constexpr int kFrames = 10;
    for (int frame = 0; frame < kFrames; ++frame) {
        display->copy_surface_to_screen();
        display->present_screen();
    }
    settle();
    const long long written_bytes = xtest::bytes_written_by(getpid()) - written_before;
    std::printf("%d frames presented: %lld bytes written\n", kFrames, written_bytes);
    EXPECT_LT(written_bytes, xtest::kFrameBytes) << "frames went over the connection";
    expect_window_shows_the_frame();
}

TEST_F(DisplayTest, ARepaintRequestShowsTheLastFrameAgain) {
    // Cover the window with another one and take it away: X discards the covered pixels
    // and asks the window to repaint them.
    Window cover = XCreateSimpleWindow(probe, DefaultRootWindow(probe), 0, 0, 1920, 1080, 0, 0, 0xFFFFFF);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    XChangeWindowAttributes(probe, cover, CWOverrideRedirect, &attributes);
    XMapRaised(probe, cover);
    XSync(probe, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    XDestroyWindow(probe, cover);
    XSync(probe, False);
    // Read before the display has taken the request: the covered pixels are gone, so what
    // follows shows the repaint and not a server that kept them.
    std::string first;
    EXPECT_GT(differences_from(*expected, first), kSurfaceWidth * kSurfaceHeight / 2)
        << "the X server kept the covered pixels";
    settle();
    expect_window_shows_the_frame();
}

// Without a window manager nothing holds the window to its fixed-size hints, so another
// program's resize takes effect (asserted first); the picture stays unscaled at the top left.
TEST(DisplayWithoutWindowManager, AResizeByAnotherProgramNeitherScalesNorMovesThePicture) {
    const xtest::PrivateXServer server(24, false);
    ASSERT_TRUE(server.started());
    setenv("DISPLAY", server.display().c_str(), 1);
    Display* probe = XOpenDisplay(server.display().c_str());
    ASSERT_NE(probe, nullptr);
    {
        velmora::PlasmaPalette palette;
        velmora::build_palette<double>(palette);
        velmora::MemorySurface expected(0);
        velmora::draw_plasma<double>(expected.begin_surface_drawing(), palette, kPeriods);
        velmora::X11Display display;
        show_frame(display, palette);
        const auto window = xtest::find_window(probe, std::string(velmora::kWindowCaption));
        ASSERT_TRUE(window.has_value()) << "window not found by its caption";

        const xtest::Geometry before = xtest::client_geometry(probe, *window);
        XResizeWindow(probe, *window, 1500, 900);
        XSync(probe, False);
        settle(display);
        const xtest::Geometry after = xtest::client_geometry(probe, *window);
        ASSERT_EQ(after.width, 1500) << "the resize did not happen";
        ASSERT_EQ(after.height, 900) << "the resize did not happen";
        EXPECT_EQ(after.x, before.x);
        EXPECT_EQ(after.y, before.y);
        velmora_test::expect_window_shows(
            [&](std::string& first) { return differences_shown(probe, *window, expected, first); });
    }
    XCloseDisplay(probe);
}

}  // namespace
