// Keeps another program's flood of property changes out of the checker's event queue: of the
// property notes the X server sends, only those of the caption are queued. Plain Xlib.
#pragma once

#include <X11/Xlib.h>

namespace velmora::check {

// While it lives, a PropertyNotify is dropped as Xlib reads it unless the X server itself
// sent it (not XSendEvent) about WM_NAME or _NET_WM_NAME: another program changing a property
// of the watched window as fast as it can then costs a conversion per note, neither a queued
// event nor a look of the watch's. One filter a process (Xlib's hooks carry no context).
class PropertyNoteFilter {
public:
    explicit PropertyNoteFilter(Display* display);
    ~PropertyNoteFilter();
    PropertyNoteFilter(const PropertyNoteFilter&) = delete;
    PropertyNoteFilter& operator=(const PropertyNoteFilter&) = delete;

private:
    Display* display_;
};

}  // namespace velmora::check
