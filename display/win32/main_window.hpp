// The main window: its window class, its procedure (close requests, repaints), placement and
// caption. Its client area is the presentation area; what shows there is the device's
// business (d3d9_device.*), asked for through the repaint callback.
#pragma once

#include <windows.h>

#include <string_view>

namespace velmora::win32 {

// The main window's class, registered while this exists.
class MainWindowClass {
public:
    MainWindowClass();
    MainWindowClass(const MainWindowClass&) = delete;
    MainWindowClass& operator=(const MainWindowClass&) = delete;
    ~MainWindowClass();

    HINSTANCE instance() const { return instance_; }

private:
    HINSTANCE instance_;
};

// Shows the back buffer again when the window system asks the client area to be painted.
using Repaint = void (*)(void* context);

// The one top-level window, destroyed with this. Not movable: the procedure finds it through
// the window's user data.
class MainWindow {
public:
    // A 1280x720 client area, title bar and thin frame only, centred on the primary monitor,
    // shown and brought to the foreground.
    MainWindow(const MainWindowClass& window_class, std::string_view caption, Repaint repaint, void* context);
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;
    ~MainWindow();

    HWND handle() const { return window_; }

    // Whether the procedure took a close request since the last call. The window stays.
    bool take_close_request() {
        if (!close_pending_) return false;
        close_pending_ = false;
        return true;
    }

    // Handed to the window system before this returns.
    void set_caption(std::string_view caption);

private:
    friend class MainWindowClass;  // registers the procedure
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w, LPARAM l);

    Repaint repaint_;
    void* context_;
    HWND window_ = nullptr;
    bool close_pending_ = false;
};

}  // namespace velmora::win32
