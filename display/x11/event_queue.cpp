// The bound on the connection's event queue.

#include "display/x11/event_queue.hpp"

namespace velmora::x11 {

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

void EventQueue::keep_bounded() {
    if (XEventsQueued(display_, QueuedAlready) <= kEventBacklogLimit) return;
    auto matches = [](Display*, XEvent* candidate, XPointer self) -> Bool {
        return static_cast<Bool>(reinterpret_cast<EventQueue*>(self)->discardable(*candidate));
    };
    // Bounded by what is queued now: XCheckIfEvent reads from the connection only once it
    // finds nothing, and then this loop ends.
    for (int left = XEventsQueued(display_, QueuedAlready); left > 0; --left) {
        XEvent event;
        if (XCheckIfEvent(display_, &event, matches, reinterpret_cast<XPointer>(this)) == 0) break;
        ++discarded_;
    }
}

bool EventQueue::take_owed_repaint() {
    const bool owed = repaint_owed_;
    repaint_owed_ = false;
    return owed;
}

}  // namespace velmora::x11
