// The window manager names itself, per the EWMH, on a child window that the root's
// _NET_SUPPORTING_WM_CHECK points to and that points to itself; a compositing manager owns the
// selection _NET_WM_CM_S<screen number>.

#include "check/desktop_facts.hpp"

#include <X11/Xatom.h>

#include <string>

#include "x11_window_query/window_query.hpp"

namespace velmora::check {
namespace {

std::optional<std::string> window_manager_name(Display* display, Window root) {
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    xquery::ErrorTrap trap(display);
    const std::vector<unsigned long> from_root = xquery::items32(display, root, check, XA_WINDOW, 1);
    if (from_root.empty()) return std::nullopt;
    const Window child = from_root[0];
    // A window manager that went away leaves the root's property behind: the child must
    // still exist and point to itself.
    const std::vector<unsigned long> from_child = xquery::items32(display, child, check, XA_WINDOW, 1);
    if (trap.error_code() != 0 || from_child.empty() || from_child[0] != child) return std::nullopt;
    std::string name = xquery::window_name(display, child);
    if (trap.error_code() != 0 || name.empty()) return std::nullopt;
    return name;
}

}  // namespace

DesktopFacts desktop_facts(Display* display) {
    DesktopFacts facts;
    const int screen = DefaultScreen(display);
    facts.x_vendor = ServerVendor(display);
    facts.x_release = VendorRelease(display);
    int opcode = 0, event = 0, error = 0;
    facts.xwayland = XQueryExtension(display, "XWAYLAND", &opcode, &event, &error) == True;
    facts.screen_width = DisplayWidth(display, screen);
    facts.screen_height = DisplayHeight(display, screen);
    facts.screen_depth = DefaultDepth(display, screen);
    facts.window_manager = window_manager_name(display, RootWindow(display, screen));
    const std::string selection = "_NET_WM_CM_S" + std::to_string(screen);
    facts.compositing_manager = XGetSelectionOwner(display, XInternAtom(display, selection.c_str(), False)) != None;
    return facts;
}

}  // namespace velmora::check
