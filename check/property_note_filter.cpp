// The filter as Xlib's converter of PropertyNotify from the wire, around Xlib's own.

#include "check/property_note_filter.hpp"

#include <X11/Xatom.h>

// After the standard headers: it defines min and max as macros.
#include <X11/Xlibint.h>

namespace velmora::check {
namespace {

using WireToEvent = Bool (*)(Display*, XEvent*, xEvent*);

WireToEvent xlib_converter = nullptr;
Atom net_wm_name = None;

Bool caption_notes_only(Display* display, XEvent* event, xEvent* wire) {
    if (xlib_converter(display, event, wire) == 0) return False;
    const XPropertyEvent& note = event->xproperty;
    return static_cast<Bool>(note.send_event == 0 && (note.atom == XA_WM_NAME || note.atom == net_wm_name));
}

}  // namespace

PropertyNoteFilter::PropertyNoteFilter(Display* display) : display_(display) {
    net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
    xlib_converter = XESetWireToEvent(display, PropertyNotify, &caption_notes_only);
}

PropertyNoteFilter::~PropertyNoteFilter() {
    XESetWireToEvent(display_, PropertyNotify, xlib_converter);
}

}  // namespace velmora::check
