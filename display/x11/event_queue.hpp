// The connection's queue of incoming events, held to a bound whatever other programs send:
// which events belong to the presentation (shared-memory completions), and what is done
// with a backlog. Knows nothing of images or windows beyond the presentation area's id.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>

namespace velmora::x11 {

// Past this many queued events the backlog is cut (Windows bounds a thread's posted
// messages at 10,000; an X client has only its own bound). 1,000 events are about 200 KB,
// and searching them for a completion costs a few microseconds.
inline constexpr int kEventBacklogLimit = 1000;

class EventQueue {
public:
    // completion_type: the event type of MIT-SHM's ShmCompletion, 0 without MIT-SHM.
    EventQueue(Display* display, int completion_type) : display_(display), completion_type_(completion_type) {}

    void set_presentation_area(Window area) { area_ = area; }

    bool is_completion(const XEvent& event) const {
        return completion_type_ != 0 && event.type == completion_type_;
    }

    // With more than kEventBacklogLimit events queued, takes out in one pass every event
    // that only another program can have caused or that needs nothing of velmora (client
    // messages such as close requests, property changes, anything sent with XSendEvent,
    // configure and other structure notes), counting them; repaint requests for the
    // presentation area among them become one owed repaint. Completions, the window's own
    // map notes and the server's other repaint requests stay, in order. Reads nothing new.
    void keep_bounded();

    // True once after a cut that dropped a repaint request of the presentation area.
    bool take_owed_repaint();

    std::int64_t discarded() const { return discarded_; }

private:
    bool discardable(const XEvent& event);

    Display* display_;
    int completion_type_;
    Window area_ = 0;
    bool repaint_owed_ = false;
    std::int64_t discarded_ = 0;
};

}  // namespace velmora::x11
