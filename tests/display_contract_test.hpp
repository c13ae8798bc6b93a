// What every display promises the benchmark run, written once against the seam and seen from
// outside the display: a typed GoogleTest suite. A backend instantiates it with a traits type
// that names its display and a probe that reads the window's pixels and caption and sends a
// close request; the suite names no platform type.
//
// Traits:
//   using Display = ...;                      // satisfies velmora::BenchmarkPlatform
//   static void prepare();                    // before the display is made (environment)
//   class Probe {                             // made once the window exists
//       explicit Probe(Display&);
//       std::vector<std::uint32_t> pixels();  // the client area, 1280x720, 0xRRGGBB, row by row
//       std::string caption();
//       void send_close_request();
//       bool window_shown();
//   };
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/benchmark_run.hpp"
#include "core/memory_surface.hpp"
#include "core/plasma_renderer.hpp"
#include "window_shows.hpp"

namespace contract {

template <typename Traits>
class DisplayContract : public ::testing::Test {
protected:
    using Display = typename Traits::Display;
    using Probe = typename Traits::Probe;

    static void SetUpTestSuite() {
        Traits::prepare();
        display = std::make_unique<Display>();
        display->init_services();
        display->init_render_screen();
        display->open_main_window(velmora::kWindowCaption);
        display->open_render_screen(display->main_window_handle());
        display->create_surface();
        take_pending_events();
        probe = std::make_unique<Probe>(*display);
        velmora::build_palette<double>(palette);
    }
    static void TearDownTestSuite() {
        probe.reset();
        display.reset();
    }

    // What the run's initial drain does, repeated while the window system settles.
    static void take_pending_events() {
        for (int round = 0; round < 10; ++round) {
            while (display->poll_window_event() != velmora::WindowEvent::none) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // The frame of these periods drawn on the display's surface and closed; the same frame
    // in plain memory is the expected picture.
    static velmora::MemorySurface draw(velmora::FramePeriods periods) {
        velmora::MemorySurface frame(0);
        velmora::draw_plasma<double>(frame.begin_surface_drawing(), palette, periods);
        velmora::draw_plasma<double>(display->begin_surface_drawing(), palette, periods);
        display->end_drawing();
        return frame;
    }

    // Pixels that differ from the frame (row 0 and column 0 black), the first few described.
    static int differences_from(const velmora::MemorySurface& frame, std::string& first) {
        const std::vector<std::uint32_t> shown = probe->pixels();
        if (shown.size() != frame.pixels().size()) {
            first = " no picture was read";
            return velmora::kSurfaceWidth * velmora::kSurfaceHeight;
        }
        int differences = 0;
        first.clear();
        for (int y = 0; y < velmora::kSurfaceHeight; ++y) {
            for (int x = 0; x < velmora::kSurfaceWidth; ++x) {
                const std::uint32_t want = (x == 0 || y == 0) ? 0u : frame.pixel(x, y) & 0xFFFFFFu;
                const std::uint32_t got = shown[static_cast<std::size_t>(y) * velmora::kSurfaceWidth +
                                                static_cast<std::size_t>(x)];
                if (got != want && ++differences <= 5) {
                    std::ostringstream text;
                    text << " (" << x << ", " << y << "): " << std::hex << got << " not " << want << ";";
                    first += text.str();
                }
            }
        }
        return differences;
    }

    static void expect_window_shows(const velmora::MemorySurface& frame) {
        velmora_test::expect_window_shows([&](std::string& first) { return differences_from(frame, first); });
    }

    // A frame that is not presented must not show, however long one waits for it.
    static void expect_window_does_not_show(const velmora::MemorySurface& frame) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::string first;
        EXPECT_GT(differences_from(frame, first), 0) << "the frame showed before it was presented";
    }

    static inline std::unique_ptr<Display> display;
    static inline std::unique_ptr<Probe> probe;
    static inline velmora::PlasmaPalette palette;
};

TYPED_TEST_SUITE_P(DisplayContract);

TYPED_TEST_P(DisplayContract, TheSurfaceIsBlackAtCreation) {
    using Suite = DisplayContract<TypeParam>;
    Suite::display->copy_surface_to_screen();
    Suite::display->present_screen();
    Suite::expect_window_shows(velmora::MemorySurface(0));
}

// Each frame writes every pixel but row 0 and column 0, so nothing of the frame before it
// remains, and row 0 and column 0 stay black.
TYPED_TEST_P(DisplayContract, EveryFrameOverwritesAllButRowZeroAndColumnZero) {
    using Suite = DisplayContract<TypeParam>;
    for (const velmora::FramePeriods periods : {velmora::FramePeriods{20, 8}, velmora::FramePeriods{35, 28}}) {
        SCOPED_TRACE(periods.column_period);
        const velmora::MemorySurface frame = Suite::draw(periods);
        Suite::display->copy_surface_to_screen();
        Suite::display->present_screen();
        Suite::expect_window_shows(frame);
    }
}

TYPED_TEST_P(DisplayContract, NothingShowsBeforeItsPresentAndTwoPresentsShowTheSame) {
    using Suite = DisplayContract<TypeParam>;
    velmora::MemorySurface shown = Suite::draw({27, 13});
    Suite::display->copy_surface_to_screen();
    Suite::display->present_screen();
    Suite::expect_window_shows(shown);
    for (const velmora::FramePeriods periods : {velmora::FramePeriods{21, 9}, velmora::FramePeriods{34, 27}}) {
        SCOPED_TRACE(periods.column_period);
        const velmora::MemorySurface next = Suite::draw(periods);
        Suite::display->copy_surface_to_screen();
        Suite::expect_window_does_not_show(next);
        Suite::expect_window_shows(shown);
        Suite::display->present_screen();
        Suite::expect_window_shows(next);
        Suite::display->present_screen();
        Suite::expect_window_shows(next);
        shown = next;
    }
}

TYPED_TEST_P(DisplayContract, ACloseRequestIsTakenByAPollAndIgnored) {
    using Suite = DisplayContract<TypeParam>;
    Suite::probe->send_close_request();
    bool close_seen = false;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!close_seen && std::chrono::steady_clock::now() < give_up) {
        close_seen = Suite::display->poll_window_event() == velmora::WindowEvent::close_request;
        if (!close_seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(close_seen) << "no poll reported the close request";
    Suite::take_pending_events();
    EXPECT_TRUE(Suite::probe->window_shown()) << "the window closed";
}

// Each test runs in a process of its own under ctest, so this reading is the clock's first.
TYPED_TEST_P(DisplayContract, TheClockCountsWholeMillisecondsFromItsFirstReading) {
    using Suite = DisplayContract<TypeParam>;
    using std::chrono::steady_clock;
    const auto before_first = steady_clock::now();
    const std::int64_t first = Suite::display->milliseconds_now();
    const auto after_first = steady_clock::now();
    EXPECT_EQ(first, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto before = steady_clock::now();
    const std::int64_t reading = Suite::display->milliseconds_now();
    const auto after = steady_clock::now();
    auto whole_ms = [](steady_clock::duration span) {
        return std::int64_t{std::chrono::duration_cast<std::chrono::milliseconds>(span).count()};
    };
    // Truncated, never rounded up; the two clocks may differ by a tick.
    EXPECT_GE(reading, whole_ms(before - after_first) - 1);
    EXPECT_LE(reading, whole_ms(after - before_first) + 1);
    // Steps of one millisecond: a coarse tick would never show one.
    std::int64_t previous = reading;
    int single_steps = 0;
    for (int i = 0; i < 50'000'000 && single_steps < 5; ++i) {
        const std::int64_t now = Suite::display->milliseconds_now();
        ASSERT_GE(now, previous);
        single_steps += now == previous + 1;
        previous = now;
    }
    EXPECT_EQ(single_steps, 5);
}

TYPED_TEST_P(DisplayContract, TheCaptionIsVisibleBeforeItsSetterReturns) {
    using Suite = DisplayContract<TypeParam>;
    for (const std::int64_t count : {std::int64_t{1}, std::int64_t{1079}}) {
        const std::string caption = velmora::result_caption(count);
        Suite::display->set_window_caption(caption);
        EXPECT_EQ(Suite::probe->caption(), caption);
    }
    Suite::display->set_window_caption(velmora::kWindowCaption);
    EXPECT_EQ(Suite::probe->caption(), velmora::kWindowCaption);
}

REGISTER_TYPED_TEST_SUITE_P(DisplayContract, TheSurfaceIsBlackAtCreation, EveryFrameOverwritesAllButRowZeroAndColumnZero,
                            NothingShowsBeforeItsPresentAndTwoPresentsShowTheSame,
                            ACloseRequestIsTakenByAPollAndIgnored, TheClockCountsWholeMillisecondsFromItsFirstReading,
                            TheCaptionIsVisibleBeforeItsSetterReturns);

}  // namespace contract
