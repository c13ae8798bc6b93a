// Looking at windows over Xlib: finding one by its caption, reading its name, 32-bit
// properties, geometry, viewability and what is stacked above it, with the one scoped trap for
// X errors whose refusal is expected (windows that vanish meanwhile, a shared-memory attach).
// Reads only; the checker, the tests and the display use it.
#pragma once

#include <X11/Xlib.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::xquery {

// X's text for an error code.
std::string error_text(Display* display, int code);

// While a trap lives, X errors of requests on its display are recorded in it instead of going
// to the handler that was set before the outermost trap (Xlib's default exits; the display's
// names the request and ends the program), which is back once the outermost trap ends. Traps
// nest; the innermost one of the failed request's display records. Xlib has one error handler
// a process: traps belong to the one thread that talks to X.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* display);
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    // The first error code since the trap began or the last clear() (0 for none), once the
    // server has answered every request sent so far.
    int error_code();
    void clear();

private:
    static int record(Display* display, XErrorEvent* error);

    Display* display_;
    ErrorTrap* outer_;
    int error_code_ = 0;
};

// _NET_WM_NAME (UTF-8) when set, else WM_NAME; empty when neither is (or the window is gone).
std::string window_name(Display* display, Window window);

// The first window at most `max_depth` levels below `under` (default: the root) whose
// WM_NAME is exactly `caption`.
std::optional<Window> find_window(Display* display, std::string_view caption, Window under = None,
                                  int max_depth = 4);
// The same, among the windows that `accept` takes (another program's window of the same
// caption is passed over).
std::optional<Window> find_window_if(Display* display, std::string_view caption,
                                     const std::function<bool(Window)>& accept, Window under = None,
                                     int max_depth = 4);

// Up to max_items of a 32-bit property of the given type, or of any type with
// AnyPropertyType (empty when absent or of another type or format).
std::vector<unsigned long> items32(Display* display, Window window, Atom property, Atom type, long max_items = 64);

// Items of a 32-bit property of any type (empty when absent).
std::vector<unsigned long> cardinals(Display* display, Window window, const char* property);

struct Geometry {
    int x = 0, y = 0;           // the client area's top-left on the root window
    int width = 0, height = 0;  // the client area
};
Geometry client_geometry(Display* display, Window window);

// Mapped, and every ancestor too (for a managed window: its frame as well).
bool is_viewable(Display* display, Window window);

// The child of the root that holds `window`: its window manager's frame, or itself.
Window top_level_of(Display* display, Window window);

// Whether a viewable window stacked above `top_level` overlaps `area` (root coordinates).
bool covered_from_above(Display* display, Window top_level, const Geometry& area);

}  // namespace velmora::xquery
