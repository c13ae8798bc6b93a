// The desktop a run is shown on, read from the X display before the program starts: the
// server's vendor and release, XWAYLAND, the default screen, the window manager's name and
// whether a compositing manager runs.
#pragma once

#include <X11/Xlib.h>

#include "check/provenance.hpp"

namespace velmora::check {

DesktopFacts desktop_facts(Display* display);

}  // namespace velmora::check
