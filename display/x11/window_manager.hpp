// What the main window asks of the X window manager: decorations and functions, a fixed
// size, the frame it will add, a centred place and activation. Xlib only; used by the X11
// display and nothing outside display/x11.
#pragma once

#include <X11/Xlib.h>

#include <optional>

#include "core/centring.hpp"

namespace velmora::x11 {

struct FrameExtents {
    int left = 0;    // pixels of frame left of the client area
    int right = 0;
    int top = 0;     // title bar and top border
    int bottom = 0;
    friend bool operator==(const FrameExtents&, const FrameExtents&) = default;
};

// The process that owns the window and its host (_NET_WM_PID, WM_CLIENT_MACHINE), so that
// window managers and velmora-check tell it from another program's window of the same caption.
void set_owning_process(Display* display, Window window);

// Title bar and thin border only, move-only functions (no close, minimise, maximise or
// resize), min = max = the client size, and the frame's outer corner at `origin`. Set on the
// window before it is mapped.
void set_fixed_frame_hints(Display* display, Window window, int client_width, int client_height, FrameOrigin origin);

// The frame the window manager will give the still unmapped window; zero without one. The
// request goes over `display`, the window's connection; the answer is read over `reader`, a
// connection that receives no events, so that the round trips never wait behind a flood
// that another program sends to the window.
FrameExtents request_frame_extents(Display* display, Display* reader, Window window);

// The frame the window manager has given the mapped window, if it has said so.
std::optional<FrameExtents> published_frame_extents(Display* display, Window window);

// Asks an EWMH window manager to activate the mapped window; without one, nothing happens.
// What the window manager supports is read over `reader`.
void request_activation(Display* display, Display* reader, Window window);

}  // namespace velmora::x11
