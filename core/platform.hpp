// The seam between the benchmark run and whatever hosts it: the calls run_benchmark makes,
// as a concept. The X11 display, the Windows display and the tests' recording platform each
// satisfy it; nothing here knows which one it is talking to.
#pragma once

#include <concepts>
#include <cstdint>
#include <string_view>

#include "core/drawing_record.hpp"

namespace velmora {

// What one poll took. Platform event codes stay inside each platform.
enum class WindowEvent : std::uint8_t {
    none,           // nothing was pending
    close_request,  // someone asked the window to close; it stays open
    other,          // anything else, dispatched to the window (repaint, move, activation ...)
};

// A guide for a new platform. Every call runs on the program's one thread, in the order
// listed (the run calls each set-up step once). A platform that cannot go on throws (the
// run catches nothing); the message names the failed call and the platform's reason.
//
//   init_services()          before: nothing.  after: the window system is reachable.
//   init_render_screen()     after: the screen's colour format is known and usable (16-bit
//                            5-5-5/5-6-5 or 32-bit 8-8-8), or it has thrown.
//   open_main_window(text)   after: a window with a client area of exactly 1280x720, the
//                            caption `text`, title bar and thin frame only, centred on the
//                            primary monitor, is visible and activated.
//   main_window_handle()     whatever open_render_screen takes; the run only passes it on.
//   open_render_screen(h)    after: a presentation area covers the client area at (0, 0),
//                            black, and the window is on screen.
//   create_surface()         after: a 1280x720 surface, all black, exists.
//   poll_window_event()      never waits; takes at most one pending event, dispatches it
//                            (a repaint request is satisfied there) and says what it was;
//                            a close request is taken and ignored. none when nothing is pending.
//   milliseconds_now()       whole milliseconds of a monotonic clock, truncated; only
//                            differences from the first reading matter.
//   begin_surface_drawing()  after: the surface's memory is open; the record's pixels are
//                            the top-left pixel, its pitch the bytes between rows.
//   end_drawing()            after: the surface holds every plotted pixel; without open
//                            drawing it does nothing.
//   copy_surface_to_screen() after: the whole surface lies on the back buffer; nothing shows yet.
//   present_screen()         after: the back buffer is on screen, without waiting for the
//                            vertical refresh and without taking events; the back buffer
//                            keeps its contents, so a second present shows the same.
//   set_window_caption(text) after: the new caption is visible to other programs, before
//                            any further event is taken.
//   pause_ms(n)              sleeps n milliseconds, taking no events.
//   release_display()        the surface, the presentation area, then the window.
//   release_services()       what init_services took.
// Nothing in the timed loop (poll, drawing, copy, present, clock) may allocate.
template <typename P>
concept BenchmarkPlatform = requires(P platform, std::string_view text, std::int64_t duration_ms) {
    platform.init_services();
    platform.init_render_screen();
    platform.open_main_window(text);
    platform.main_window_handle();
    platform.open_render_screen(platform.main_window_handle());
    platform.create_surface();
    { platform.poll_window_event() } -> std::same_as<WindowEvent>;
    { platform.milliseconds_now() } -> std::same_as<std::int64_t>;
    { platform.begin_surface_drawing() } -> std::same_as<DrawingRecord>;
    platform.end_drawing();
    platform.copy_surface_to_screen();
    platform.present_screen();
    platform.set_window_caption(text);
    platform.pause_ms(duration_ms);
    platform.release_display();
    platform.release_services();
};

}  // namespace velmora
