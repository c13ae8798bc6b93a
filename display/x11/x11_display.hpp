// The display layer on X11, over Xlib and MIT-SHM: what the benchmark run calls (the seam of
// core/platform.hpp) plus what the start-up line and bench/ read. Callers see no X type; the
// per-pixel path is the DrawingRecord it hands out. Every failure throws DisplayError naming
// the failed call and X's reason.
//
// Implemented:
//  - one top-level window with a 1280x720 client area, centred, title bar and thin frame
//    asked of the window manager (window_manager.*), caption set before the setter returns
//  - the presentation area: a child window covering the client area, repainted on request
//  - the surface drawn straight into two MIT-SHM images used in turn (image_pair.*), or one
//    image sent over the connection where shared memory is unusable
//  - 16-bit (5-5-5, 5-6-5) and 32-bit (8-8-8) TrueColor screens of either byte order
//    (pixel_format.*); frames converted where the screen's layout is not the surface's
//  - one event a poll, close requests taken and ignored, the queue kept bounded under a
//    flood from other programs (event_queue.*)
//  - a monotonic millisecond clock and a sleep that takes no events
//  - X errors and a lost connection reported in one line (connection.*)
// Not implemented: waiting for the vertical refresh, more than one window or surface, any
// input, resizing the picture with the window, GL or any toolkit.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/display_error.hpp"
#include "core/drawing_record.hpp"
#include "core/platform.hpp"

#if defined(VELMORA_TEST_FAULT_FORKED_DRAWER) || defined(VELMORA_TEST_FAULT_PLATFORM_NAMED_THREAD)
#include <functional>

#include "core/plasma_renderer.hpp"
#endif

namespace velmora {

// The main window as the render screen needs it: its X window id, 0 when there is none.
struct WindowHandle {
    unsigned long window = 0;
};

// How frames reach the window, known once the surface exists.
enum class FrameTransport {
    none,                  // no surface yet
    shared_memory,         // the X server reads the frame from shared memory: no copy
    connection_no_mit_shm, // sent over the connection: the server offers no MIT-SHM
    connection_refused,    // sent over the connection: the server could not attach our memory
};

// What the presentation cost, for the benchmarks in bench/.
struct PresentationStats {
    std::int64_t puts = 0;            // images handed to the X server
    std::int64_t completion_waits = 0;  // times an image was still being read when needed
    std::int64_t completion_wait_ns = 0;  // total time spent in those waits
    std::int64_t events_discarded = 0;    // events dropped from a backlog past the queue's bound
};

class X11Display {
public:
    X11Display();
    X11Display(const X11Display&) = delete;
    X11Display& operator=(const X11Display&) = delete;
    ~X11Display();  // releases whatever is still held, in reverse order of creation

    void init_services();
    void init_render_screen();
    void open_main_window(std::string_view caption);
    WindowHandle main_window_handle() const;
    void open_render_screen(WindowHandle handle);
    void create_surface();

    DrawingRecord begin_surface_drawing();
    void end_drawing();
    void copy_surface_to_screen();
    void present_screen();

    WindowEvent poll_window_event();
    std::int64_t milliseconds_now();
    void set_window_caption(std::string_view caption);
    void pause_ms(std::int64_t duration_ms);

    void release_display();
    void release_services();

    FrameTransport frame_transport() const;
    // "X11 display :1 (depth 24), presented by the X server through shared memory (2 images)"
    std::string presentation_description() const;
    PresentationStats presentation_stats() const;

    // VELMORA_TEST_FAULT_* are set only by deliberately wrong builds that the checker's tests
    // must catch (tests/CMakeLists.txt); no real build defines them.
#if defined(VELMORA_TEST_FAULT_FORKED_DRAWER) || defined(VELMORA_TEST_FAULT_PLATFORM_NAMED_THREAD)
    // A helper that draws part of each frame beside the caller, until the display goes:
    // FORKED_DRAWER forks a child process that writes into the images' shared memory;
    // PLATFORM_NAMED_THREAD starts a thread that names itself "llvmpipe-0".
    using HelperDrawing = std::function<void(const DrawingRecord&, FramePeriods)>;
    void start_helper(const HelperDrawing& draw);
    void hand_to_helper(const DrawingRecord& drawing, FramePeriods periods);  // returns at once
    void wait_for_helper();  // until the helper has drawn what it was handed
#endif
#if defined(VELMORA_TEST_FAULT_SMALL_PUT)
    // Puts only the top-left width x height pixels of the image shown last (the first image
    // before any) into the presentation area.
    void present_part(int width, int height);
#endif
#if defined(VELMORA_TEST_FAULT_UNMAP_ONCE)
    // Unmaps the main window and maps it again; returns once the X server has mapped it.
    void unmap_and_map_window();
#endif
#if defined(VELMORA_TEST_FAULT_CORNER_COVERED)
    // Maps a 16x16 black window of our own over the presentation area's bottom-right corner,
    // for as long as the main window exists.
    void cover_corner();
#endif

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace velmora
