// The main window and the presentation area inside it: creating, placing, mapping and
// destroying them, and the caption. What is asked of the window manager lies in
// window_manager.*; the images drawn into the area in image_pair.*.
#pragma once

#include <X11/Xlib.h>

#include <string_view>

#include "display/x11/event_queue.hpp"
#include "display/x11/image_pair.hpp"
#include "display/x11/window_manager.hpp"

namespace velmora::x11 {

class MainWindow {
public:
    // Creates the window with a 1280x720 client area, centred, and waits until it is mapped.
    // `quiet_display` is a second connection for the caption's round trip.
    MainWindow(Display* display, Display* quiet_display, int screen, const ScreenFormat& format,
               std::string_view caption);
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;
    ~MainWindow();  // the area first, then the window; the caller syncs

    Window window() const { return window_; }
    Window area() const { return area_; }
    GC gc() const { return gc_; }

    // A child covering the client area, its background black, and waits until the server
    // asks it to paint: only then is the window mapped, framed and placed.
    void open_presentation_area(Window parent, EventQueue& events);
    void close_presentation_area();

    // WM_DELETE_WINDOW for this window: taken and ignored, the window stays.
    bool is_close_request(const XEvent& event) const {
        return event.type == ClientMessage && event.xclient.window == window_ && event.xclient.format == 32 &&
               static_cast<Atom>(event.xclient.data.l[0]) == wm_delete_window_;
    }

    // Processed by the server before this returns; no event is taken.
    void set_caption(std::string_view caption) { write_caption(quiet_display_, caption); }

private:
    // The outer frame's corner centred on the monitor, as hints and as a move.
    void place(const MonitorRect& monitor, const FrameExtents& frame);
    void write_caption(Display* display, std::string_view caption);

    Display* display_;
    Display* quiet_display_;
    int screen_;
    ScreenFormat format_;
    Atom wm_delete_window_;
    Atom net_wm_name_;
    Atom utf8_string_;
    Window window_ = 0;
    Window area_ = 0;  // the presentation area
    GC gc_ = nullptr;
};

}  // namespace velmora::x11
