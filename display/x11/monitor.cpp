// Finding the primary monitor through RandR, Xinerama or the screen itself.

#include "display/x11/monitor.hpp"

#include <X11/extensions/Xinerama.h>
#include <X11/extensions/Xrandr.h>

#include <optional>

namespace velmora::x11 {
namespace {

// Only a server with RandR 1.5 knows monitors; asking an older one would be a protocol error.
std::optional<MonitorRect> randr_primary_monitor(Display* display, int screen) {
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    // Both queries must succeed and the version must be at least 1.5: a 1.4 server fails the minor
    // test, while 2.0 passes because its major number is above 1.
    if (XRRQueryExtension(display, &event_base, &error_base) == 0 ||
        XRRQueryVersion(display, &major, &minor) == 0 || major < 1 || (major == 1 && minor < 5)) {
        return std::nullopt;
    }
    int count = 0;
    // True asks only for active monitors; a count of zero skips the loop and yields nothing.
    XRRMonitorInfo* monitors = XRRGetMonitors(display, RootWindow(display, screen), True, &count);
    std::optional<MonitorRect> found;
    // Monitors of zero or negative size are skipped; the primary ends the search, and otherwise
    // the first sized one stays. With monitors 0x0, then A, then primary B, the answer is B; with
    // A and B and no primary, it is A.
    for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo& monitor = monitors[i];
        if (monitor.width <= 0 || monitor.height <= 0) continue;
        const MonitorRect rect{monitor.x, monitor.y, monitor.width, monitor.height};
        if (monitor.primary != 0) {
            found = rect;
            break;
        }
        if (!found.has_value()) found = rect;
    }
    if (monitors != nullptr) XRRFreeMonitors(monitors);
    return found;
}

std::optional<MonitorRect> xinerama_head_zero(Display* display) {
    int event_base = 0;
    int error_base = 0;
    if (XineramaQueryExtension(display, &event_base, &error_base) == 0 || XineramaIsActive(display) == 0) {
        return std::nullopt;
    }
    int count = 0;
    XineramaScreenInfo* heads = XineramaQueryScreens(display, &count);
    std::optional<MonitorRect> found;
    // Only head 0 counts: if it is missing or empty, nothing is found even when later heads exist,
    // and the caller falls back to the whole screen.
    if (heads != nullptr && count > 0 && heads[0].width > 0 && heads[0].height > 0) {
        found = MonitorRect{heads[0].x_org, heads[0].y_org, heads[0].width, heads[0].height};
    }
    if (heads != nullptr) XFree(heads);
    return found;
}

}  // namespace

MonitorRect primary_monitor(Display* display, int screen) {
    if (const std::optional<MonitorRect> monitor = randr_primary_monitor(display, screen)) return *monitor;
    if (const std::optional<MonitorRect> head = xinerama_head_zero(display)) return *head;
    return {0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)};
}

}  // namespace velmora::x11
