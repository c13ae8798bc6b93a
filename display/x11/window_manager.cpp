// The window-manager side of the main window: properties read and written on the client's
// own connection before and right after mapping.

#include "display/x11/window_manager.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "x11_window_query/window_query.hpp"

namespace velmora::x11 {
namespace {

// _MOTIF_WM_HINTS as window managers read it: five 32-bit items (longs on the client side).
struct MotifWmHints {
    unsigned long flags;
    unsigned long functions;
    unsigned long decorations;
    long input_mode;
    unsigned long status;
};
constexpr unsigned long kMotifHintsFunctions = 1ul << 0;
constexpr unsigned long kMotifHintsDecorations = 1ul << 1;
constexpr unsigned long kMotifFunctionMove = 1ul << 2;
constexpr unsigned long kMotifDecorBorder = 1ul << 1;
constexpr unsigned long kMotifDecorTitle = 1ul << 3;

// How long to wait for the window manager to answer _NET_REQUEST_FRAME_EXTENTS.
constexpr auto kFrameExtentsWait = std::chrono::milliseconds(1000);
constexpr auto kFrameExtentsPoll = std::chrono::milliseconds(2);

// An EWMH window manager names a check window on the root that names itself in turn.
bool window_manager_running(Display* display) {
    const Window root = DefaultRootWindow(display);
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    const std::vector<unsigned long> wm_window = xquery::items32(display, root, check, XA_WINDOW, 1);
    if (wm_window.size() != 1) return false;
    const std::vector<unsigned long> self = xquery::items32(display, wm_window[0], check, XA_WINDOW, 1);
    return self.size() == 1 && self[0] == wm_window[0];
}

bool window_manager_supports(Display* display, const char* feature) {
    if (!window_manager_running(display)) return false;
    const std::vector<unsigned long> atoms = xquery::items32(
        display, DefaultRootWindow(display), XInternAtom(display, "_NET_SUPPORTED", False), XA_ATOM, 4096);
    return std::find(atoms.begin(), atoms.end(), XInternAtom(display, feature, False)) != atoms.end();
}

// The atom is interned over `reader`: atoms are the server's, and XInternAtom is a round
// trip, which over the window's connection would take in at once whatever another program
// has flooded the window with meanwhile (Xlib queues all of it until the reply).
void send_to_window_manager(Display* display, Display* reader, Window window, const char* message_type,
                            long first_item) {
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = window;
    message.xclient.message_type = XInternAtom(reader, message_type, False);
    message.xclient.format = 32;
    message.xclient.data.l[0] = first_item;
    message.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &message);
}

}  // namespace

void set_owning_process(Display* display, Window window) {
    const unsigned long pid = static_cast<unsigned long>(getpid());
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    // EWMH: the pid means something only beside the host it runs on.
    char host[256] = "";
    if (gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') {
        XChangeProperty(display, window, XA_WM_CLIENT_MACHINE, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(host), static_cast<int>(std::char_traits<char>::length(host)));
    }
}

void set_fixed_frame_hints(Display* display, Window window, int client_width, int client_height, FrameOrigin origin) {
    const Atom motif = XInternAtom(display, "_MOTIF_WM_HINTS", False);
    MotifWmHints hints{kMotifHintsFunctions | kMotifHintsDecorations, kMotifFunctionMove,
                       kMotifDecorBorder | kMotifDecorTitle, 0, 0};
    XChangeProperty(display, window, motif, motif, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&hints),
                    5);

    // With north-west gravity the window manager puts the frame's outer corner where the
    // client window was asked to be, so the requested position is the frame's.
    XSizeHints* size_hints = XAllocSizeHints();
    if (size_hints != nullptr) {
        size_hints->flags = PMinSize | PMaxSize | PSize | USPosition | PPosition | PWinGravity;
        size_hints->x = origin.x;
        size_hints->y = origin.y;
        size_hints->width = size_hints->min_width = size_hints->max_width = client_width;
        size_hints->height = size_hints->min_height = size_hints->max_height = client_height;
        size_hints->win_gravity = NorthWestGravity;
        XSetWMNormalHints(display, window, size_hints);
        XFree(size_hints);
    }
}

FrameExtents request_frame_extents(Display* display, Display* reader, Window window) {
    if (!window_manager_supports(reader, "_NET_REQUEST_FRAME_EXTENTS")) return {};
    const Atom extents_atom = XInternAtom(reader, "_NET_FRAME_EXTENTS", False);
    send_to_window_manager(display, reader, window, "_NET_REQUEST_FRAME_EXTENTS", 0);
    XFlush(display);
    // The answer arrives as a property; polling it leaves the event queue to the display.
    const auto give_up = std::chrono::steady_clock::now() + kFrameExtentsWait;
    while (std::chrono::steady_clock::now() < give_up) {
        const std::vector<unsigned long> extents = xquery::items32(reader, window, extents_atom, XA_CARDINAL, 4);
        if (extents.size() == 4) {
            return {static_cast<int>(extents[0]), static_cast<int>(extents[1]), static_cast<int>(extents[2]),
                    static_cast<int>(extents[3])};
        }
        std::this_thread::sleep_for(kFrameExtentsPoll);
    }
    return {};
}

std::optional<FrameExtents> published_frame_extents(Display* display, Window window) {
    const std::vector<unsigned long> extents =
        xquery::items32(display, window, XInternAtom(display, "_NET_FRAME_EXTENTS", False), XA_CARDINAL, 4);
    if (extents.size() != 4) return std::nullopt;
    return FrameExtents{static_cast<int>(extents[0]), static_cast<int>(extents[1]), static_cast<int>(extents[2]),
                        static_cast<int>(extents[3])};
}

void request_activation(Display* display, Display* reader, Window window) {
    // Source indication 1: a normal application asking for itself.
    if (window_manager_supports(reader, "_NET_ACTIVE_WINDOW")) {
        send_to_window_manager(display, reader, window, "_NET_ACTIVE_WINDOW", 1);
    }
}

}  // namespace velmora::x11
