// What tests see of the X server as another program would: the private display's name,
// windows found by caption, their geometry and properties (x11_window_query), and their pixels.
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "x11_window_query/window_query.hpp"

namespace xtest {

// The display started by the test fixture (VELMORA_TEST_X_STATE/display), else $DISPLAY.
std::string test_display_name();

// Opens that display, or the one named. Errors from requests on windows that another client
// destroyed in the meantime are ignored instead of ending the test process (Xlib's default).
Display* open_test_display();
Display* open_display(const std::string& name);

// Finding windows and reading their properties: the one X11 query library that the checker
// uses too.
using velmora::xquery::cardinals;
using velmora::xquery::client_geometry;
using velmora::xquery::find_window;
using velmora::xquery::Geometry;
using velmora::xquery::is_viewable;
using velmora::xquery::window_name;

// The window's pixels as 0xRRGGBB words, row by row.
std::vector<std::uint32_t> read_pixels(Display* display, Window window, int width, int height);

// Asks the window to close as a window manager would (WM_DELETE_WINDOW).
void send_close_request(Display* display, Window window);

// How frames reach the X server, seen from outside the program: a frame of 1280 x 720 32-bit
// pixels sent over the connection is this many bytes that the client writes to its socket;
// through shared memory it writes only the short request.
constexpr long long kFrameBytes = 1280LL * 720 * 4;

// The pid of the X server started by compare/x_server.sh into state_dir (its xvfb.pid), or 0.
pid_t x_server_pid(const std::string& state_dir);

// The pid of the tests' fixture server (VELMORA_TEST_X_STATE), or 0.
pid_t test_x_server_pid();

// All bytes that process `pid` has written so far through write and writev, which Xlib uses
// for its requests (wchar of /proc/PID/io), or -1 when that cannot be read. (The X server
// takes them with recvmsg, which its own counters leave out.)
long long bytes_written_by(pid_t pid);

// System V shared-memory segments that process `creator` made and process `server`
// attached last (cpid and lpid of /proc/sysvipc/shm).
int segments_attached_by(pid_t creator, pid_t server);

}  // namespace xtest
