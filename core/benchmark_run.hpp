// The timed run from start-up to the result: the fixed order of platform calls around the
// plasma frames. The platform (core/platform.hpp) is the seam to the display, clock and
// events, so tests can drive the loop with a fake clock and a recording display.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/palette.hpp"
#include "core/platform.hpp"
#include "core/plasma_renderer.hpp"
#include "core/texts.hpp"

namespace velmora {

inline constexpr std::int64_t kTimedRun_ms = 10000;
inline constexpr std::int64_t kClosingPause_ms = 2000;

// "Plasma 10 seconds benchmark - " followed by the count in plain decimal.
std::string result_caption(std::int64_t frame_count);

// Opens the captioned main window, the render screen on it and the surface, then takes the
// events the opening caused, so that none of them falls into timed frames. The services and
// the render screen are initialised already.
template <BenchmarkPlatform Platform>
void open_benchmark_window(Platform& platform) {
    platform.open_main_window(kWindowCaption);
    const auto window_handle = platform.main_window_handle();
    platform.open_render_screen(window_handle);
    platform.create_surface();
    while (platform.poll_window_event() != WindowEvent::none) {
    }
}

// Runs the benchmark once on the platform and returns the frame count, which the caller
// has already seen in the caption.
template <typename Real, BenchmarkPlatform Platform>
std::int64_t run_benchmark(Platform& platform) {
    platform.init_services();
    platform.init_render_screen();
    std::int64_t frame_count = 0;
    PlasmaPalette palette;
    build_palette<Real>(palette);

    open_benchmark_window(platform);
    const std::int64_t deadline_ms = platform.milliseconds_now() + kTimedRun_ms;
    std::int64_t now_ms = 0;
    do {
        platform.poll_window_event();
        render_plasma_frame<Real>(platform, palette);
        platform.copy_surface_to_screen();
        platform.present_screen();
        ++frame_count;
        now_ms = platform.milliseconds_now();
    } while (deadline_ms >= now_ms);

    platform.set_window_caption(result_caption(frame_count));
    platform.pause_ms(kClosingPause_ms);
    platform.release_display();
    platform.release_services();
    return frame_count;
}

}  // namespace velmora
