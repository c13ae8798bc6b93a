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

// While it exists, every core event is looked at as Xlib reads it off the connection
// (wherever that happens: a poll, a search for a completion, a round trip). With
// kEventBacklogLimit events already queued, an event that needs nothing of velmora is not
// queued but counted: client messages such as close requests, anything another program
// sent with XSendEvent, structure and property notes. A repaint request of the
// presentation area becomes one owed repaint. What the X server itself sends that set-up
// waits for (the main window's map note, the presentation area's first repaint request)
// and the completions are always queued; a forged copy of one (send_event set) is never
// taken for it. One queue a process (Xlib's hooks carry no context).
class EventQueue {
public:
    // completion_type: the event type of MIT-SHM's ShmCompletion, 0 without MIT-SHM.
    EventQueue(Display* display, int completion_type);
    EventQueue(const EventQueue&) = delete;
    EventQueue& operator=(const EventQueue&) = delete;
    ~EventQueue();

    void set_presentation_area(Window area) {
        area_ = area;
        area_exposed_ = false;
    }

    // Only the X server's own: another program can forge the event type with XSendEvent.
    bool is_completion(const XEvent& event) const {
        return completion_type_ != 0 && event.type == completion_type_ && event.xany.send_event == 0;
    }

    // True once after the cut dropped a repaint request of the presentation area.
    bool take_owed_repaint();

    std::int64_t discarded() const { return discarded_; }
    // Every event read off the connection so far, kept or not: whether the server still talks.
    std::int64_t read() const { return read_; }

    // Whether an event just read goes into Xlib's queue; counts it when it does not.
    bool keeps(const XEvent& event);

    // The connection is about to close: the bound holds through its last round trip, and the
    // hooks go with the connection instead of being handed back to Xlib.
    void hold_until_closed() { hands_back_hooks_ = false; }

private:
    bool discardable(const XEvent& event);

    Display* display_;
    int completion_type_;
    Window area_ = 0;
    bool area_exposed_ = false;  // the area's first repaint request has been queued
    bool repaint_owed_ = false;
    bool hands_back_hooks_ = true;
    std::int64_t discarded_ = 0;
    std::int64_t read_ = 0;
};

}  // namespace velmora::x11
