// The Win32 and Direct3D 9 display under wine, beyond what every display promises
// (windows_display_contract_test.cpp): a device reset that the surface survives.

#include <gtest/gtest.h>

#include <windows.h>

#include <memory>

#include "core/benchmark_run.hpp"
#include "core/memory_surface.hpp"
#include "core/plasma_renderer.hpp"
#include "display/win32/test_access.hpp"
#include "display/win32/win32_display.hpp"

namespace {

using velmora::kSurfaceHeight;
using velmora::kSurfaceWidth;

// One display serves every test in the suite: it is built once in SetUpTestSuite, kept in the
// static members below, and dropped in TearDownTestSuite.
class WindowsDisplayTest : public ::testing::Test {
protected:
    // The steps run in dependency order: the render screen opens on the main window's handle, and
    // the surface is created only once that screen exists.
    static void SetUpTestSuite() {
        display = std::make_unique<velmora::Win32Display>();
        display->init_services();
        display->init_render_screen();
        display->open_main_window(velmora::kWindowCaption);
        display->open_render_screen(display->main_window_handle());
        display->create_surface();
        // Drains queued window events until poll_window_event reports none, so no pending event is
        // left waiting when the first frame is drawn.
        while (display->poll_window_event() != velmora::WindowEvent::none) {
        }
        velmora::build_palette<double>(palette);
    }
    static void TearDownTestSuite() { display.reset(); }

    // Draws a frame on the display's surface and on plain memory, and copies and presents it.
    static velmora::MemorySurface show_frame(velmora::FramePeriods periods) {
        // Draws the same periods with the same palette into plain memory and onto the display's
        // surface, so the memory copy is the picture the screen should hold.
        velmora::MemorySurface frame(0);
        velmora::draw_plasma<double>(frame.begin_surface_drawing(), palette, periods);
        velmora::draw_plasma<double>(display->begin_surface_drawing(), palette, periods);
        display->end_drawing();
        display->copy_surface_to_screen();
        display->present_screen();
        return frame;
    }

    static void expect_back_buffer_shows(const velmora::MemorySurface& frame) {
        const std::vector<std::uint32_t> shown = velmora::Win32DisplayTestAccess::read_back_buffer(*display);
        // On a size mismatch, such as an empty read, the ASSERT returns from this helper only, not
        // from the calling test.
        ASSERT_EQ(shown.size(), frame.pixels().size()) << "the back buffer could not be read";
        int differences = 0;
        for (int y = 0; y < kSurfaceHeight; ++y) {
            for (int x = 0; x < kSurfaceWidth; ++x) {
                // Row 0 and column 0 are expected black, and the top byte of the frame's pixel is
                // masked off: a word 0xFF123456 is expected as 0x123456.
                const std::uint32_t want = (x == 0 || y == 0) ? 0u : frame.pixel(x, y) & 0xFFFFFFu;
                const std::uint32_t got = shown[static_cast<std::size_t>(y) * kSurfaceWidth + static_cast<std::size_t>(x)];
                // Every difference is counted, but only the first five are reported one by one;
                // the final EXPECT gives the total.
                if (got != want && ++differences <= 5) {
                    ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << std::hex << got << " not " << want;
                }
            }
        }
        EXPECT_EQ(differences, 0);
    }

    static inline std::unique_ptr<velmora::Win32Display> display;
    static inline velmora::PlasmaPalette palette;
};

TEST_F(WindowsDisplayTest, TheSurfaceSurvivesADeviceReset) {
    const velmora::MemorySurface frame = show_frame({20, 8});
    // The reset and second present use no new drawing, so the check below passes only if the
    // surface kept the frame across the reset.
    velmora::Win32DisplayTestAccess::reset_device(*display);
    // The reset clears the back buffer; the surface still holds the frame.
    display->copy_surface_to_screen();
    display->present_screen();
    expect_back_buffer_shows(frame);
}

}  // namespace
