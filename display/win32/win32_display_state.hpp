// What a Win32Display holds: one member per concern, each present from its set-up to its
// release. Seen by win32_display.cpp and the tests' access (test_access.cpp) only; callers
// of the display see win32_display.hpp.
#pragma once

#include <windows.h>
#include <d3d9.h>

#include <optional>
#include <string>

#include "core/clock.hpp"
#include "display/win32/d3d9_device.hpp"
#include "display/win32/main_window.hpp"
#include "display/win32/surface_pair.hpp"
#include "display/win32/win32_display.hpp"

namespace velmora {

struct Win32Display::State {
    std::optional<win32::MainWindowClass> window_class;
    std::optional<win32::Direct3D> direct3d;  // the presentation service
    // For the start-up line, kept after the release.
    std::string adapter;
    std::string host_note;  // under wine: what the adapter name means; on Windows empty
    D3DFORMAT released_back_buffer_format = D3DFMT_UNKNOWN;  // named once the device is gone

    // The main window (window 0). Its client area is the presentation area: under wine a
    // Direct3D child window of the client area's size never reaches the screen (the main
    // window's surface is flushed over it), so the device presents into the window itself.
    std::optional<win32::MainWindow> window;
    std::optional<win32::Device> device;
    std::optional<win32::SurfacePair> surfaces;  // surface 0

    MillisecondClock clock;

    // The window's answer to a repaint request: the back buffer again, which keeps the last
    // frame, unless a drawing is open.
    static void repaint(void* state);
};

}  // namespace velmora
