// The display layer on Windows: window and presentation area over Win32, render screen and
// off-screen surface over Direct3D 9 (d3d9.dll, loaded at run time), clock and sleep.
// Callers see no Windows type; the per-pixel path is the DrawingRecord it hands out.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

    // For tests: resets the device as after a loss, and reads the back buffer (0xRRGGBB).
    void reset_device_for_test();
    std::vector<std::uint32_t> read_back_buffer();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace velmora
