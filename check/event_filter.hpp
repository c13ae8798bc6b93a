// Keeps other programs' floods out of the checker's event queue: any event that a client sent
// (XSendEvent) is dropped as Xlib reads it, and of the property notes the X server sends only
// those of the caption are queued. Plain Xlib.
#pragma once

#include <X11/Xlib.h>

#include <array>

namespace velmora::check {

// While it lives, every core event is converted through it: a forged event of any kind, sent
// with any mask, then costs a conversion, neither a queued event nor a look of the watch's; a
// real PropertyNotify is kept only about WM_NAME or _NET_WM_NAME. Extension events (DAMAGE)
// are checked where they are taken. One filter a process (Xlib's hooks carry no context).
class EventFilter {
public:
    explicit EventFilter(Display* display);
    ~EventFilter();
    EventFilter(const EventFilter&) = delete;
    EventFilter& operator=(const EventFilter&) = delete;

private:
    Display* display_;
};

}  // namespace velmora::check
