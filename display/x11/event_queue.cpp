// The bound on the connection's event queue, applied where Xlib turns what it reads into
// queued events.

#include "display/x11/event_queue.hpp"

#include <array>
#include <cstddef>

// After the standard headers: it defines min and max as macros.
#include <X11/Xlibint.h>

namespace velmora::x11 {
namespace {

using WireToEvent = Bool (*)(Display*, XEvent*, xEvent*);

// Xlib's hooks carry no context: the one queue and Xlib's own converters, by event type.
EventQueue* hooked_queue = nullptr;
std::array<WireToEvent, LASTEvent> xlib_converters{};

Bool queue_or_discard(Display* display, XEvent* event, xEvent* wire) {
    const auto type = static_cast<std::size_t>(wire->u.u.type & 0x7F);
    if (xlib_converters[type](display, event, wire) == 0) return False;
    return static_cast<Bool>(hooked_queue->keeps(*event));
}

}  // namespace

EventQueue::EventQueue(Display* display, int completion_type) : display_(display), completion_type_(completion_type) {
    hooked_queue = this;
    for (int type = KeyPress; type < LASTEvent; ++type) {
        xlib_converters[static_cast<std::size_t>(type)] = XESetWireToEvent(display, type, &queue_or_discard);
    }
}

EventQueue::~EventQueue() {
    for (int type = KeyPress; hands_back_hooks_ && type < LASTEvent; ++type) {
        XESetWireToEvent(display_, type, xlib_converters[static_cast<std::size_t>(type)]);
    }
    hooked_queue = nullptr;
}

bool EventQueue::keeps(const XEvent& event) {
    ++read_;
    if (XQLength(display_) < kEventBacklogLimit || !discardable(event)) return true;
    ++discarded_;
    return false;
}

bool EventQueue::discardable(const XEvent& event) {
    if (is_completion(event)) return false;
    if (event.xany.send_event != 0) return true;
    switch (event.type) {
    case MapNotify:
        return false;
    case Expose:
        if (event.xexpose.window != area_) return false;
        // Set-up waits for the first one: the area is on screen.
        if (!area_exposed_) {
            area_exposed_ = true;
            return false;
        }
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
