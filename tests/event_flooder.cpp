// Another program's traffic at velmora's window, of one kind, from one phase of the run on,
// at full speed or at a steady rate, until the window is gone or the time is up.
// Usage: event_flooder KIND PHASE RATE_PER_S SECONDS   (rate 0: full speed), on $DISPLAY
//   KIND: close (close requests), expose, configure, property-note, focus, map (each forged
//         with XSendEvent, to the window or, for expose, its presentation area, both to the
//         window's owner and with its kind's mask to every client that watches it), property
//         (real property changes on the window), mixed (all of them in turn)
//   PHASE: created (as soon as the window exists, before it is mapped), mapped (the start
//          gate: once it is mapped), running (a second after its presentation area shows),
//          closing (once the result caption shows), stopped (as created, but velmora is first
//          stopped with SIGSTOP until 500,000 events wait for it at the X server, as if it had
//          lost the processor for a while: whatever it reads next meets the whole backlog)
// Prints "event_flooder: N events" and exits 0; 1 when the window never reached the phase.
// VELMORA_TEST_FLOODER_SENDS_NOTHING=1 makes it send nothing (to show that the flood test
// notices a flood that did not happen).

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/texts.hpp"
#include "x11_window_query/window_query.hpp"
#include "x_test_support.hpp"

namespace {

using Clock = std::chrono::steady_clock;

bool window_gone = false;

// A window that went away ends the flood.
int on_error(Display*, XErrorEvent* error) {
    if (error->error_code == BadWindow) window_gone = true;
    return 0;
}

Window first_child(Display* display, Window window) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    Window child = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) != 0 && count > 0) child = children[0];
    if (children != nullptr) XFree(children);
    return child;
}

// Waits until the window has reached `phase`; false when the time ran out first.
bool reach_phase(Display* display, Window window, const std::string& phase, Clock::time_point end) {
    const auto poll = std::chrono::milliseconds(1);
    auto waiting = [&](auto reached) {
        while (!reached()) {
            if (window_gone || Clock::now() > end) return false;
            std::this_thread::sleep_for(poll);
        }
        return true;
    };
    if (phase == "created" || phase == "stopped") return true;
    if (phase == "mapped") {
        return waiting([&] {
            XWindowAttributes attributes{};
            return XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state != IsUnmapped;
        });
    }
    if (phase == "running") {
        const bool shown = waiting([&] {
            const Window area = first_child(display, window);
            return area != 0 && xtest::is_viewable(display, area);
        });
        if (!shown) return false;
        std::this_thread::sleep_for(std::chrono::seconds(1));
        return true;
    }
    if (phase == "closing") {
        return waiting([&] { return velmora::parse_result_caption(xtest::window_name(display, window)).has_value(); });
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    static const char* const kKinds[] = {"close", "expose", "configure", "property-note", "focus", "map", "property",
                                         "mixed"};
    if (argc != 5) {
        std::fprintf(stderr, "usage: event_flooder KIND PHASE RATE_PER_S SECONDS\n");
        return 2;
    }
    const std::string kind = argv[1];
    const std::string phase = argv[2];
    const long rate = std::strtol(argv[3], nullptr, 10);
    const double seconds = std::strtod(argv[4], nullptr);
    int kind_index = -1;
    for (int i = 0; i < 8; ++i) kind_index = kind == kKinds[i] ? i : kind_index;
    if (kind_index < 0) {
        std::fprintf(stderr, "event_flooder: unknown kind %s\n", kind.c_str());
        return 2;
    }
    const char* nothing = std::getenv("VELMORA_TEST_FLOODER_SENDS_NOTHING");
    const bool sends_nothing = nothing != nullptr && std::strcmp(nothing, "1") == 0;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "event_flooder: cannot open display\n");
        return 1;
    }
    XSetErrorHandler(on_error);
    const Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::optional<Window> found;
    while (!(found = xtest::find_window(display, velmora::kWindowCaption))) {
        if (Clock::now() > end) return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const Window window = *found;
    if (!reach_phase(display, window, phase, end)) {
        std::fprintf(stderr, "event_flooder: the window never reached the %s phase\n", phase.c_str());
        return 1;
    }
    const Window area = first_child(display, window) != 0 ? first_child(display, window) : window;
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
    const Atom noise = XInternAtom(display, "VELMORA_TEST_NOISE", False);

    long sent = 0;
    // Each forged event goes twice: with no mask, to the window's owner (velmora), and with the
    // mask of its kind, to every other client that watches the window for it (velmora-check).
    auto send_to_all = [display](Window to, long mask, XEvent& event) {
        XSendEvent(display, to, False, NoEventMask, &event);
        XSendEvent(display, to, False, mask, &event);
    };
    auto send_one = [&] {
        XEvent event{};
        // "mixed" cycles through the other kinds.
        const int which = kind_index == 7 ? static_cast<int>(sent % 7) : kind_index;
        switch (which) {
        case 0:
            event.xclient.type = ClientMessage;
            event.xclient.window = window;
            event.xclient.message_type = protocols;
            event.xclient.format = 32;
            event.xclient.data.l[0] = static_cast<long>(delete_window);
            send_to_all(window, NoEventMask, event);
            break;
        case 1:
            event.xexpose.type = Expose;
            event.xexpose.window = area;
            event.xexpose.width = 1280;
            event.xexpose.height = 720;
            send_to_all(area, ExposureMask, event);
            break;
        case 2:
            event.xconfigure.type = ConfigureNotify;
            event.xconfigure.event = window;
            event.xconfigure.window = window;
            event.xconfigure.width = 1280;
            event.xconfigure.height = 720;
            send_to_all(window, StructureNotifyMask | SubstructureNotifyMask, event);
            break;
        case 3:
            event.xproperty.type = PropertyNotify;
            event.xproperty.window = window;
            event.xproperty.atom = XA_WM_NAME;
            event.xproperty.state = PropertyNewValue;
            send_to_all(window, PropertyChangeMask, event);
            break;
        case 4:
            event.xfocus.type = FocusIn;
            event.xfocus.window = window;
            event.xfocus.mode = NotifyNormal;
            event.xfocus.detail = NotifyNonlinear;
            send_to_all(window, FocusChangeMask, event);
            break;
        case 5:
            event.xmap.type = MapNotify;
            event.xmap.event = window;
            event.xmap.window = window;
            send_to_all(window, StructureNotifyMask | SubstructureNotifyMask, event);
            break;
        default: {
            const long value = sent;
            XChangeProperty(display, window, noise, XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&value), 1);
            break;
        }
        }
        ++sent;
    };

    if (phase == "stopped") {
        constexpr long kBacklog = 500000;
        const std::vector<unsigned long> pid =
            velmora::xquery::items32(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 1);
        if (pid.size() != 1 || kill(static_cast<pid_t>(pid[0]), SIGSTOP) != 0) {
            std::fprintf(stderr, "event_flooder: cannot stop the window's process\n");
            return 1;
        }
        while (sent < kBacklog && !window_gone) send_one();
        // Once the server has answered, every event sent is in its queue for velmora.
        XSync(display, False);
        kill(static_cast<pid_t>(pid[0]), SIGCONT);
    }

    // Batches of 1 ms at a steady rate; batches of 100 as fast as the server takes them.
    const long batch = rate > 0 ? (rate + 999) / 1000 : 100;
    auto next = Clock::now();
    while (!window_gone && Clock::now() < end) {
        if (!sends_nothing) {
            for (long i = 0; i < batch; ++i) send_one();
        } else {
            XWindowAttributes attributes{};
            XGetWindowAttributes(display, window, &attributes);  // a window gone says so
        }
        XFlush(display);
        XPending(display);  // reads the errors that say the window has gone
        if (rate > 0 || sends_nothing) {
            const long pace_per_s = rate > 0 ? rate : 100000;  // sending nothing: as often as a full-speed batch
            next += std::chrono::microseconds(1000 * batch * 1000 / pace_per_s);
            std::this_thread::sleep_until(next);
        }
    }
    XCloseDisplay(display);
    std::printf("event_flooder: %ld events\n", sent);
    return 0;
}
