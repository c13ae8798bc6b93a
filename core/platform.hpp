// The seam between the benchmark run and whatever hosts it: the calls run_benchmark makes,
// as a concept. The X11 display, the Windows display and the tests' recording platform each
// satisfy it; nothing here knows which one it is talking to.
#pragma once

#include <concepts>
#include <cstdint>
#include <string_view>

#include "core/drawing_record.hpp"

namespace velmora {

// Every call runs on the one thread of the program. A platform that cannot go on throws; the
// run catches nothing.
template <typename P>
concept BenchmarkPlatform = requires(P platform, std::string_view text, std::int64_t duration_ms) {
    platform.init_services();
    platform.init_render_screen();
    platform.open_main_window(text);                // shown, centred, with that caption
    platform.main_window_handle();                  // whatever open_render_screen takes
    platform.open_render_screen(platform.main_window_handle());
    platform.create_surface();                      // all black
    { platform.poll_window_event() } -> std::same_as<std::int64_t>;  // never waits; 0: none pending
    { platform.milliseconds_now() } -> std::same_as<std::int64_t>;   // monotonic whole milliseconds
    { platform.begin_surface_drawing() } -> std::same_as<DrawingRecord>;
    platform.end_drawing();
    platform.copy_surface_to_screen();
    platform.present_screen();
    platform.set_window_caption(text);              // visible before it returns
    platform.pause_ms(duration_ms);                 // takes no window events
    platform.release_display();
    platform.release_services();
};

}  // namespace velmora
