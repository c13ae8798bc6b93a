// The Windows display as the run sees it: the seam's calls, each handed to the part that
// owns it (window class and main window, Direct3D and its device, surface pair, host
// description), plus the clock and sleep.

#include "display/win32/win32_display.hpp"

#include "core/clock.hpp"
#include "core/platform.hpp"
#include "display/win32/host_description.hpp"
#include "display/win32/win32_display_state.hpp"

namespace velmora {

void Win32Display::State::repaint(void* state) {
    State& s = *static_cast<State*>(state);
    if (s.surfaces && s.surfaces->drawing_open()) return;
    if (s.device) s.device->present();
}

Win32Display::Win32Display() : state_(std::make_unique<State>()) {}

Win32Display::~Win32Display() {
    release_display();
    release_services();
}

void Win32Display::init_services() {
    State& s = *state_;
    if (s.window_class) return;
    s.window_class.emplace();
}

void Win32Display::init_render_screen() {
    State& s = *state_;
    if (s.direct3d) return;
    s.direct3d.emplace();
    s.adapter = s.direct3d->adapter_name();
    s.host_note = win32::host_note();
}

void Win32Display::open_main_window(std::string_view caption) {
    State& s = *state_;
    if (!s.window_class) throw DisplayError("open_main_window: the display is not initialised");
    s.window.emplace(*s.window_class, caption, &State::repaint, &s);
}

WindowHandle Win32Display::main_window_handle() const {
    return {state_->window ? state_->window->handle() : nullptr};
}

void Win32Display::open_render_screen(WindowHandle handle) {
    State& s = *state_;
    if (handle.window == nullptr) throw DisplayError("open_render_screen: no window");
    if (!s.direct3d) throw DisplayError("open_render_screen: no Direct3D 9");
    s.device.emplace(s.direct3d->get(), static_cast<HWND>(handle.window));
}

void Win32Display::create_surface() {
    State& s = *state_;
    if (!s.device) throw DisplayError("create_surface: no render screen");
    if (s.surfaces) return;
    s.surfaces.emplace(s.device->get());
}

DrawingRecord Win32Display::begin_surface_drawing() {
    State& s = *state_;
    if (!s.surfaces) throw DisplayError("begin_surface_drawing: no surface");
    return s.surfaces->begin_drawing();
}

void Win32Display::end_drawing() {
    State& s = *state_;
    if (s.surfaces) s.surfaces->end_drawing();
}

void Win32Display::copy_surface_to_screen() {
    State& s = *state_;
    if (!s.surfaces || !s.device) return;
    IDirect3DSurface9* drawn = s.surfaces->drawn();
    if (drawn != nullptr) s.device->copy_to_back_buffer(drawn);
}

void Win32Display::present_screen() {
    State& s = *state_;
    if (s.device) s.device->present();
}

WindowEvent Win32Display::poll_window_event() {
    State& s = *state_;
    // The window procedure turned a close request into this, taken and ignored.
    if (s.window && s.window->take_close_request()) return WindowEvent::close_request;
    MSG message;
    if (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE) == 0) return WindowEvent::none;
    TranslateMessage(&message);
    DispatchMessageA(&message);
    return WindowEvent::other;
}

// The standard library's steady clock is the performance counter here (winpthreads):
// GetTickCount64 would move in steps of 10 to 16 ms.
std::int64_t Win32Display::milliseconds_now() {
    return state_->clock.milliseconds_now();
}

void Win32Display::set_window_caption(std::string_view caption) {
    State& s = *state_;
    if (!s.window) return;
    if (s.device) s.device->finish_presentation();
    s.window->set_caption(caption);
}

void Win32Display::pause_ms(std::int64_t duration_ms) {
    pause_thread_ms(duration_ms);
}

void Win32Display::release_display() {
    State& s = *state_;
    s.surfaces.reset();  // an open drawing is ended first
    if (s.device) s.released_back_buffer_format = s.device->back_buffer_format();
    s.device.reset();
    s.direct3d.reset();
    s.window.reset();
}

void Win32Display::release_services() {
    state_->window_class.reset();
}

std::string Win32Display::presentation_description() const {
    const State& s = *state_;
    const D3DFORMAT format = s.device ? s.device->back_buffer_format() : s.released_back_buffer_format;
    const bool converted = s.device && s.device->converts();
    return "Direct3D 9 on " + (s.adapter.empty() ? std::string("an unnamed adapter") : s.adapter) + s.host_note +
           ", back buffer " + win32::format_name(format) + (converted ? " (converted)" : "") +
           ", immediate presentation";
}

static_assert(BenchmarkPlatform<Win32Display>);

}  // namespace velmora
