// Window lookups over plain Xlib requests; every reply Xlib allocates is freed here.

#include "x11_window_query/window_query.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace velmora::xquery {
namespace {

// Xlib calls its error handler with no context pointer: the traps are found through here.
ErrorTrap* innermost_trap = nullptr;
// The handler that was in place before the outermost trap. Errors on displays with no trap go to
// it, and it is put back when the outermost trap ends.
XErrorHandler handler_outside_traps = nullptr;

// Waits until the server has answered every request sent, unless it already has: then every
// error of those requests has been read and handled. Each round trip over a connection that
// another program floods queues what the flood sent meanwhile, so none is made that finds
// nothing outstanding.
void sync_if_outstanding(Display* display) {
    // NextRequest minus one is the serial of the last request sent. For example, with next request
    // 101 and 100 already processed, nothing is outstanding, so no XSync is made.
    if (NextRequest(display) - 1 != LastKnownRequestProcessed(display)) XSync(display, False);
}

// Owns one XQueryTree reply and frees the list on every way out of scope. Copying is deleted so
// the list is freed once. When ok is false, count stays 0 and list stays null.
struct Children {
    Window root = 0;
    Window parent = 0;
    Window* list = nullptr;
    unsigned int count = 0;
    bool ok = false;
    Children(Display* display, Window window)
        : ok(XQueryTree(display, window, &root, &parent, &list, &count) != 0) {}
    ~Children() {
        if (list != nullptr) XFree(list);
    }
    Children(const Children&) = delete;
    Children& operator=(const Children&) = delete;
};

}  // namespace

std::string error_text(Display* display, int code) {
    char text[256] = "";
    XGetErrorText(display, code, text, sizeof text);
    return text;
}

// Walks the traps from the innermost outward. The first trap on the same display keeps only the
// first error code it sees and drops the later ones. Displays with no trap go to the earlier
// handler, or the error is dropped when there was none.
int ErrorTrap::record(Display* display, XErrorEvent* error) {
    for (ErrorTrap* trap = innermost_trap; trap != nullptr; trap = trap->outer_) {
        if (trap->display_ != display) continue;
        if (trap->error_code_ == 0) trap->error_code_ = error->error_code;
        return 0;
    }
    return handler_outside_traps != nullptr ? handler_outside_traps(display, error) : 0;
}

// Syncs before taking over, so errors from earlier requests reach the earlier handler or the outer
// trap, not this one. Only the outermost trap installs record and saves the previous handler.
ErrorTrap::ErrorTrap(Display* display) : display_(display), outer_(innermost_trap) {
    // Errors of requests sent before the trap belong to whoever sent them.
    sync_if_outstanding(display_);
    if (outer_ == nullptr) handler_outside_traps = XSetErrorHandler(record);
    innermost_trap = this;
}

// Syncs before popping, so errors from requests sent inside the trap are still charged to it.
// Traps must end in the reverse order of their creation, because the stack is restored from
// outer_.
ErrorTrap::~ErrorTrap() {
    sync_if_outstanding(display_);
    innermost_trap = outer_;
    if (outer_ == nullptr) XSetErrorHandler(handler_outside_traps);
}

// Syncs first, so every request sent so far has had its error recorded. Returns 0 when none
// failed.
int ErrorTrap::error_code() {
    sync_if_outstanding(display_);
    return error_code_;
}

// Syncs before resetting, so errors still owed by earlier requests are wiped too rather than
// showing up after the reset.
void ErrorTrap::clear() {
    sync_if_outstanding(display_);
    error_code_ = 0;
}

// Asks for up to 256 32-bit units (1024 bytes) of _NET_WM_NAME as UTF8_STRING. Falls back to
// WM_NAME when that is absent or empty, and returns an empty string when neither is set.
std::string window_name(Display* display, Window window) {
    std::string name;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 256, False,
                           XInternAtom(display, "UTF8_STRING", False), &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr && format == 8) {
        name.assign(reinterpret_cast<const char*>(data), count);
    }
    if (data != nullptr) XFree(data);
    if (!name.empty()) return name;
    char* fetched = nullptr;
    if (XFetchName(display, window, &fetched) != 0 && fetched != nullptr) name = fetched;
    if (fetched != nullptr) XFree(fetched);
    return name;
}

namespace {

// WM_NAME alone: one request per window, which matters to a search that runs every few
// milliseconds while the watched program starts.
bool wm_name_is(Display* display, Window window, std::string_view caption) {
    char* fetched = nullptr;
    const bool same = XFetchName(display, window, &fetched) != 0 && fetched != nullptr && caption == fetched;
    if (fetched != nullptr) XFree(fetched);
    return same;
}

}  // namespace

// Searches depth-first and checks each window before its children. Returns the first window whose
// WM_NAME exactly equals caption and that accept approves. With max_depth 0 only `under` is
// checked; with 2, its children and grandchildren are checked too. A failed tree query ends that
// branch.
std::optional<Window> find_window_if(Display* display, std::string_view caption,
                                     const std::function<bool(Window)>& accept, Window under, int max_depth) {
    if (under == None) under = DefaultRootWindow(display);
    if (wm_name_is(display, under, caption) && accept(under)) return under;
    if (max_depth <= 0) return std::nullopt;
    const Children children(display, under);
    if (!children.ok) return std::nullopt;
    for (unsigned int i = 0; i < children.count; ++i) {
        if (auto found = find_window_if(display, caption, accept, children.list[i], max_depth - 1)) return found;
    }
    return std::nullopt;
}

std::optional<Window> find_window(Display* display, std::string_view caption, Window under, int max_depth) {
    return find_window_if(display, caption, [](Window) { return true; }, under, max_depth);
}

// max_items counts 32-bit items. Any failure, another format or a type mismatch gives an empty
// vector; AnyPropertyType accepts whatever type the property has.
std::vector<unsigned long> items32(Display* display, Window window, Atom property, Atom type, long max_items) {
    Atom actual_type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> items;
    if (XGetWindowProperty(display, window, property, 0, max_items, False, type, &actual_type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr && format == 32 && (type == AnyPropertyType || actual_type == type)) {
        // Xlib hands 32-bit items over as longs.
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        items.assign(values, values + count);
    }
    if (data != nullptr) XFree(data);
    return items;
}

std::vector<unsigned long> cardinals(Display* display, Window window, const char* property) {
    return items32(display, window, XInternAtom(display, property, False), AnyPropertyType);
}

// The origin is translated to root coordinates. Width and height exclude the border. Returns a
// default Geometry when the attributes cannot be read.
Geometry client_geometry(Display* display, Window window) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) == 0) return {};
    int x = 0;
    int y = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    return {x, y, attributes.width, attributes.height};
}

bool is_viewable(Display* display, Window window) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsViewable;
}

// Climbs parents until the parent is the root. If a query fails, it returns the window reached so
// far.
Window top_level_of(Display* display, Window window) {
    Window current = window;
    for (;;) {
        const Children children(display, current);
        if (!children.ok || children.parent == children.root || children.parent == 0) return current;
        current = children.parent;
    }
}

// The root's children come back in stacking order. Only viewable, drawable siblings after
// top_level count, with their border on both sides. For example, x 100, width 50 and border 1 span
// 100 to 152, which overlaps an area starting at 151. A top_level that is not a child of the root
// gives false.
bool covered_from_above(Display* display, Window top_level, const Geometry& area) {
    const Children children(display, DefaultRootWindow(display));
    if (!children.ok) return false;
    bool above = false;
    for (unsigned int i = 0; i < children.count; ++i) {  // bottom to top
        if (children.list[i] == top_level) {
            above = true;
            continue;
        }
        if (!above) continue;
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, children.list[i], &attributes) == 0) continue;
        if (attributes.map_state != IsViewable || attributes.c_class == InputOnly) continue;
        const int width = attributes.width + 2 * attributes.border_width;
        const int height = attributes.height + 2 * attributes.border_width;
        if (attributes.x < area.x + area.width && area.x < attributes.x + width && attributes.y < area.y + area.height &&
            area.y < attributes.y + height) {
            return true;
        }
    }
    return false;
}

}  // namespace velmora::xquery
