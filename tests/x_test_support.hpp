// What tests see of the X server as another program would: the private display's name,
// windows found by caption, their geometry and properties (x11_window_query), and their pixels.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "x11_window_query/window_query.hpp"

namespace xtest {

// The display started by the test fixture (VELMORA_TEST_X_STATE/display), else $DISPLAY.
std::string test_display_name();

// Opens that display. Errors from requests on windows that another client destroyed in the
// meantime are ignored instead of ending the test process (Xlib's default).
Display* open_test_display();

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

}  // namespace xtest
