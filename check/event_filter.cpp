// The filter as Xlib's converter of every core event from the wire, around Xlib's own.

#include "check/event_filter.hpp"

#include <X11/Xatom.h>

// After the standard headers: it defines min and max as macros.
#include <X11/Xlibint.h>

namespace velmora::check {
namespace {

using WireToEvent = Bool (*)(Display*, XEvent*, xEvent*);

std::array<WireToEvent, LASTEvent> xlib_converters{};
Atom net_wm_name = None;

// The wire's type carries the sent flag in its top bit.
Bool server_events_only(Display* display, XEvent* event, xEvent* wire) {
    if ((wire->u.u.type & 0x80) != 0) return False;
    const int type = wire->u.u.type & 0x7F;
    if (xlib_converters[static_cast<std::size_t>(type)](display, event, wire) == 0) return False;
    if (type != PropertyNotify) return True;
    const XPropertyEvent& note = event->xproperty;
    return static_cast<Bool>(note.atom == XA_WM_NAME || note.atom == net_wm_name);
}

}  // namespace

EventFilter::EventFilter(Display* display) : display_(display) {
    net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
    for (int type = KeyPress; type < LASTEvent; ++type) {
        if (type == GenericEvent) continue;
        xlib_converters[static_cast<std::size_t>(type)] = XESetWireToEvent(display, type, &server_events_only);
    }
}

EventFilter::~EventFilter() {
    for (int type = KeyPress; type < LASTEvent; ++type) {
        if (type == GenericEvent) continue;
        XESetWireToEvent(display_, type, xlib_converters[static_cast<std::size_t>(type)]);
    }
}

}  // namespace velmora::check
