// The main window and its presentation area over Xlib.

#include "display/x11/main_window.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <string>

#include "core/display_error.hpp"
#include "display/x11/connection.hpp"
#include "display/x11/monitor.hpp"
#include "display/x11/window_manager.hpp"

namespace velmora::x11 {
namespace {

// How long set-up may wait for the window manager and the X server before giving up.
constexpr std::int64_t kVisibleWait_ms = 5000;

}  // namespace

MainWindow::MainWindow(Display* display, Display* quiet_display, int screen, const ScreenFormat& format,
                       std::string_view caption)
    : display_(display),
      quiet_display_(quiet_display),
      screen_(screen),
      format_(format),
      wm_delete_window_(XInternAtom(display, "WM_DELETE_WINDOW", False)),
      net_wm_name_(XInternAtom(display, "_NET_WM_NAME", False)),
      utf8_string_(XInternAtom(display, "UTF8_STRING", False)) {
    Display* d = display_;
    const Window root = RootWindow(d, screen_);
    XSetWindowAttributes attributes{};
    attributes.background_pixel = BlackPixel(d, screen_);
    attributes.border_pixel = BlackPixel(d, screen_);
    attributes.event_mask = StructureNotifyMask;
    window_ = XCreateWindow(d, root, 0, 0, kSurfaceWidth, kSurfaceHeight, 0, format_.depth, InputOutput,
                            format_.visual, CWBackPixel | CWBorderPixel | CWEventMask, &attributes);
    if (window_ == 0) throw DisplayError("XCreateWindow failed for the main window");
    set_owning_process(d, window_);
    XClassHint class_hint{const_cast<char*>("velmora"), const_cast<char*>("Velmora")};
    XSetClassHint(d, window_, &class_hint);
    XWMHints wm_hints{};
    wm_hints.flags = InputHint | StateHint;
    wm_hints.input = True;
    wm_hints.initial_state = NormalState;
    XSetWMHints(d, window_, &wm_hints);
    // With WM_DELETE_WINDOW a close request arrives as a message, which is ignored; without
    // it the window manager would kill the connection.
    XSetWMProtocols(d, window_, &wm_delete_window_, 1);

    set_fixed_frame_hints(d, window_, kSurfaceWidth, kSurfaceHeight, {});
    // Last, after the pid: other programs find the window by its caption, and the hints'
    // atom round trips are over before any of them can flood it.
    write_caption(display_, caption);
    // From here on another program may flood the window: what is only read goes over the
    // quiet connection, whose round trips never wait behind that flood.
    const MonitorRect monitor = primary_monitor(quiet_display_, screen_);
    const FrameExtents frame = request_frame_extents(d, quiet_display_, window_);
    place(monitor, frame);
    XMapRaised(d, window_);
    // Only the X server's note counts: another program may forge one with XSendEvent.
    XEvent mapped;
    const Window window = window_;
    if (!wait_for_event(
            d, mapped, kVisibleWait_ms,
            [window](const XEvent& event) {
                return event.type == MapNotify && event.xmap.send_event == 0 && event.xmap.window == window;
            })) {
        throw DisplayError("XMapRaised: the main window was not mapped within 5 s");
    }
    // A window manager that was too busy to say its frame in time has framed the window by
    // now; with another frame than the one assumed, the centre moves.
    const std::optional<FrameExtents> framed = published_frame_extents(quiet_display_, window_);
    if (framed.has_value() && *framed != frame) place(monitor, *framed);
    request_activation(d, quiet_display_, window_);
    XFlush(d);
}

void MainWindow::place(const MonitorRect& monitor, const FrameExtents& frame) {
    const FrameOrigin origin = centred_frame_origin(monitor, kSurfaceWidth + frame.left + frame.right,
                                                    kSurfaceHeight + frame.top + frame.bottom);
    set_fixed_frame_hints(display_, window_, kSurfaceWidth, kSurfaceHeight, origin);
    XMoveWindow(display_, window_, origin.x, origin.y);
}

MainWindow::~MainWindow() {
    close_presentation_area();
    XDestroyWindow(display_, window_);
}

void MainWindow::open_presentation_area(Window parent, EventQueue& events) {
    Display* d = display_;
    XSetWindowAttributes attributes{};
    attributes.background_pixel = BlackPixel(d, screen_);  // the cleared back buffer
    attributes.event_mask = ExposureMask;
    // A larger main window neither moves nor scales the area: it stays 1280x720 at (0, 0).
    attributes.bit_gravity = NorthWestGravity;
    attributes.win_gravity = NorthWestGravity;
    area_ = XCreateWindow(d, parent, 0, 0, kSurfaceWidth, kSurfaceHeight, 0, format_.depth, InputOutput,
                          format_.visual, CWBackPixel | CWEventMask | CWBitGravity | CWWinGravity, &attributes);
    if (area_ == 0) throw DisplayError("XCreateWindow failed for the presentation area");
    events.set_presentation_area(area_);
    XGCValues values{};
    values.graphics_exposures = False;
    gc_ = XCreateGC(d, area_, GCGraphicsExposures, &values);
    if (gc_ == nullptr) throw DisplayError("XCreateGC failed for the presentation area");
    XMapWindow(d, area_);
    // Before the first frame the area's black background is the picture, so this first
    // repaint request needs nothing more.
    XEvent exposed;
    const Window area = area_;
    if (!wait_for_event(
            d, exposed, kVisibleWait_ms,
            [area](const XEvent& event) {
                return event.type == Expose && event.xexpose.send_event == 0 && event.xexpose.window == area;
            })) {
        throw DisplayError("XMapWindow: the window did not become visible within 5 s");
    }
}

void MainWindow::close_presentation_area() {
    if (gc_ != nullptr) XFreeGC(display_, gc_);
    gc_ = nullptr;
    if (area_ != 0) XDestroyWindow(display_, area_);
    area_ = 0;
}

void MainWindow::write_caption(Display* display, std::string_view caption) {
    const std::string text(caption);
    XStoreName(display, window_, text.c_str());
    XChangeProperty(display, window_, net_wm_name_, utf8_string_, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    XSync(display, False);
}

}  // namespace velmora::x11
