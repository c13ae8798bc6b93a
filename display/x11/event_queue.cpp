// The bound on the connection's event queue, applied where Xlib turns what it reads into
// queued events.

#include "display/x11/event_queue.hpp"

#include <X11/Xlibint.h>

namespace velmora::x11 {
namespace {

EventQueue* hooked_queue = nullptr;

}  // namespace

Bool queue_or_discard(Display* display, XEvent* event, xEvent* wire) {
    EventQueue& queue = *hooked_queue;
    const int type = wire->u.u.type & 0x7F;
    if (queue.xlib_converters_[static_cast<std::size_t>(type)](display, event, wire) == 0) return False;
    if (XQLength(display) < kEventBacklogLimit || !queue.discardable(*event)) return True;
    ++queue.discarded_;
    return False;
}

EventQueue::EventQueue(Display* display, int completion_type) : display_(display), completion_type_(completion_type) {
    hooked_queue = this;
    for (int type = KeyPress; type < LASTEvent; ++type) {
        xlib_converters_[static_cast<std::size_t>(type)] = XESetWireToEvent(display, type, &queue_or_discard);
    }
}

EventQueue::~EventQueue() {
    for (int type = KeyPress; type < LASTEvent; ++type) {
        XESetWireToEvent(display_, type, xlib_converters_[static_cast<std::size_t>(type)]);
    }
    hooked_queue = nullptr;
}

bool EventQueue::discardable(const XEvent& event) {
    if (is_completion(event)) return false;
    if (event.xany.send_event != 0) return true;
    switch (event.type) {
    case MapNotify:
        return false;
    case Expose:
        if (event.xexpose.window != area_) return false;
        repaint_owed_ = true;
        return true;
    default:
        return true;
    }
}

bool EventQueue::take_owed_repaint() {
    const bool owed = repaint_owed_;
    repaint_owed_ = false;
    return owed;
}

}  // namespace velmora::x11
