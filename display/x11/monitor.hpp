// The primary monitor of an X screen, where the main window is centred: RandR 1.5 monitors
// (the primary one, else the first), else Xinerama heads (head 0), else the whole screen.
// Reads only; places nothing.
#pragma once

#include <X11/Xlib.h>

#include "core/centring.hpp"

namespace velmora::x11 {

MonitorRect primary_monitor(Display* display, int screen);

}  // namespace velmora::x11
