// The connection to the X server: opening and closing it, what happens on an X error or a
// lost connection, and waiting on the connection for one kind of event. Knows no window or
// image; requests whose refusal is expected go inside an xquery::ErrorTrap.
#pragma once

#include <X11/Xlib.h>
#include <poll.h>

#include <cstdint>

namespace velmora::x11 {

std::int64_t monotonic_ns();

// The connection named by $DISPLAY, closed when destroyed. While it is open, an X error
// outside an xquery::ErrorTrap, or the loss of the connection, ends the program with one line
// on stderr naming the request and X's reason.
class Connection {
public:
    Connection();  // throws DisplayError when $DISPLAY is unset or cannot be opened
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    Display* display() const { return display_; }
    // A second connection that owns nothing and so receives no events: a round trip over
    // it never waits behind a backlog that another program sent to our windows.
    Display* quiet_display() const { return quiet_display_; }
    int screen() const { return DefaultScreen(display_); }

private:
    Display* display_ = nullptr;
    Display* quiet_display_ = nullptr;
};

// Reads what arrives into Xlib's (bounded) queue, taking and processing nothing, until
// nothing has come for `quiet_ms` or `limit_ms` have passed. Before a round trip it keeps
// the reply from arriving behind a long backlog, which Xlib would hold in memory at once.
void read_until_quiet(Display* display, std::int64_t quiet_ms, std::int64_t limit_ms);

// Waits, at most `wait_ms`, for the first event that `wanted` accepts, leaving all others
// in the queue. False when none came in time.
template <typename Wanted>
bool wait_for_event(Display* display, XEvent& event, std::int64_t wait_ms, Wanted wanted) {
    const std::int64_t deadline_ns = monotonic_ns() + wait_ms * 1'000'000;
    auto predicate = [](Display*, XEvent* candidate, XPointer argument) -> Bool {
        return static_cast<Bool>((*reinterpret_cast<Wanted*>(argument))(*candidate));
    };
    for (;;) {
        if (XCheckIfEvent(display, &event, predicate, reinterpret_cast<XPointer>(&wanted)) != 0) return true;
        const std::int64_t left_ms = (deadline_ns - monotonic_ns()) / 1'000'000;
        if (left_ms <= 0) return false;
        pollfd connection{ConnectionNumber(display), POLLIN, 0};
        poll(&connection, 1, static_cast<int>(left_ms));
    }
}

}  // namespace velmora::x11
