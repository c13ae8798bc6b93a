// Another program's traffic at velmora's window: close requests, other client messages,
// synthetic repaint and configure notes (to the window and its presentation area) and
// property changes, cycled, at full speed or at a steady rate, until the window is gone or
// the time is up. Usage: event_flooder RATE_PER_S SECONDS (rate 0: full speed), on $DISPLAY.

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "x_test_support.hpp"

namespace {

// A window that went away ends the flood.
int on_error(Display*, XErrorEvent* error) {
    if (error->error_code == BadWindow) std::_Exit(0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: event_flooder RATE_PER_S SECONDS\n");
        return 2;
    }
    const long rate = std::strtol(argv[1], nullptr, 10);
    const double seconds = std::strtod(argv[2], nullptr);
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "event_flooder: cannot open display\n");
        return 1;
    }
    XSetErrorHandler(on_error);
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    std::optional<Window> found;
    while (!(found = xtest::find_window(display, "Plasma 10 seconds benchmark"))) {
        if (std::chrono::steady_clock::now() > end) return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const Window window = *found;
    Window area = window;
    {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, window, &root, &parent, &children, &count) != 0 && count > 0) area = children[0];
        if (children != nullptr) XFree(children);
    }
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
    const Atom noise = XInternAtom(display, "VELMORA_TEST_NOISE", False);

    long sent = 0;
    auto send_one = [&] {
        XEvent event{};
        switch (sent % 6) {
        case 0:  // a close request
        case 1:
            event.xclient.type = ClientMessage;
            event.xclient.window = window;
            event.xclient.message_type = protocols;
            event.xclient.format = 32;
            event.xclient.data.l[0] = static_cast<long>(delete_window);
            XSendEvent(display, window, False, NoEventMask, &event);
            break;
        case 2:  // a client message of no meaning
            event.xclient.type = ClientMessage;
            event.xclient.window = window;
            event.xclient.message_type = noise;
            event.xclient.format = 32;
            XSendEvent(display, window, False, NoEventMask, &event);
            break;
        case 3:  // a forged repaint request for the presentation area
            event.xexpose.type = Expose;
            event.xexpose.window = area;
            event.xexpose.width = 1280;
            event.xexpose.height = 720;
            XSendEvent(display, area, False, NoEventMask, &event);
            break;
        case 4:  // a forged configure note
            event.xconfigure.type = ConfigureNotify;
            event.xconfigure.event = window;
            event.xconfigure.window = window;
            event.xconfigure.width = 1280;
            event.xconfigure.height = 720;
            XSendEvent(display, window, False, NoEventMask, &event);
            break;
        default: {  // a property change on the window
            const long value = sent;
            XChangeProperty(display, window, noise, XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&value), 1);
            break;
        }
        }
        ++sent;
    };

    // Batches of 1 ms at a steady rate; batches of 100 as fast as the server takes them.
    const long batch = rate > 0 ? (rate + 999) / 1000 : 100;
    auto next = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < end) {
        for (long i = 0; i < batch; ++i) send_one();
        XFlush(display);
        if (rate > 0) {
            next += std::chrono::microseconds(1000 * batch * 1000 / rate);
            std::this_thread::sleep_until(next);
        }
    }
    XCloseDisplay(display);
    std::printf("event_flooder: %ld events\n", sent);
    return 0;
}
