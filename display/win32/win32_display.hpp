// The display layer on Windows, over Win32 and Direct3D 9 (d3d9.dll, loaded at run time):
// what the benchmark run calls (the seam of core/platform.hpp) plus what the start-up line
// and bench/ read. Callers see no Windows type; the per-pixel path is the DrawingRecord it
// hands out. Every failure throws DisplayError naming the failed call and Windows' reason,
// GetLastError's text or the HRESULT (error_text.*).
//
// Implemented:
//  - one top-level window with a 1280x720 client area, centred on the primary monitor, title
//    bar and thin frame only; close requests taken and ignored, repaints answered from the
//    back buffer, the caption handed over before the setter returns (main_window.*)
//  - the client area as the presentation area of a windowed Direct3D 9 device on the primary
//    adapter: immediate presentation, a back buffer that presenting keeps, a lost device reset
//    with its opening settings (d3d9_device.*)
//  - 16-bit (5-6-5, 5-5-5) and 32-bit (8-8-8) display modes; a back buffer that is not
//    X8R8G8B8 reached through a converting copy
//  - the surface as two system-memory surfaces used in turn, which survive a reset
//    (surface_pair.*)
//  - under wine, a start-up line that says what the adapter name means and where the frames
//    really go (host_description.*)
//  - a monotonic millisecond clock (the performance counter) and a sleep that takes no messages
// Not implemented: waiting for the vertical refresh, full screen, more than one window or
// surface, any input, resizing the picture with the window, Direct3D 9Ex or a later Direct3D.
// What only the tests use (a device reset, reading the back buffer) is in test_access.*,
// built into the test programs alone.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/display_error.hpp"
#include "core/drawing_record.hpp"
#include "core/platform.hpp"

namespace velmora {

// The main window as the render screen needs it: its HWND, null when there is none.
struct WindowHandle {
    void* window = nullptr;
};

class Win32Display {
public:
    Win32Display();
    Win32Display(const Win32Display&) = delete;
    Win32Display& operator=(const Win32Display&) = delete;
    ~Win32Display();  // releases whatever is still held, in reverse order of creation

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

    // "Direct3D 9 on <adapter>, back buffer X8R8G8B8, immediate presentation"; under wine the
    // adapter is followed by "(under wine 8.0: the adapter name is wine's, ...)"
    std::string presentation_description() const;

private:
    friend struct Win32DisplayTestAccess;  // test_access.*, in the test programs only

    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace velmora
