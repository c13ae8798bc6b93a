// The main window over Win32: class registration, creation and placement, the procedure.

#include "display/win32/main_window.hpp"

#include <string>

#include "core/centring.hpp"
#include "core/display_error.hpp"
#include "core/drawing_record.hpp"
#include "display/win32/error_text.hpp"

namespace velmora::win32 {
namespace {

constexpr const char* kMainClass = "VelmoraMainWindow";
constexpr DWORD kMainStyle = WS_CAPTION | WS_BORDER;  // title bar and thin frame, nothing else

}  // namespace

MainWindowClass::MainWindowClass() : instance_(GetModuleHandleA(nullptr)) {
    WNDCLASSEXA main_class{};
    main_class.cbSize = sizeof main_class;
    main_class.lpfnWndProc = MainWindow::procedure;
    main_class.hInstance = instance_;
    main_class.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    main_class.lpszClassName = kMainClass;
    if (RegisterClassExA(&main_class) == 0) fail_win32("RegisterClassEx");
}

MainWindowClass::~MainWindowClass() {
    UnregisterClassA(kMainClass, instance_);
}

MainWindow::MainWindow(const MainWindowClass& window_class, std::string_view caption, Repaint repaint,
                       void* context)
    : repaint_(repaint), context_(context) {
    RECT outer{0, 0, kSurfaceWidth, kSurfaceHeight};
    if (AdjustWindowRect(&outer, kMainStyle, FALSE) == 0) fail_win32("AdjustWindowRect");
    const int outer_width = outer.right - outer.left;
    const int outer_height = outer.bottom - outer.top;
    const std::string title(caption);
    window_ = CreateWindowExA(0, kMainClass, title.c_str(), kMainStyle, 0, 0, outer_width, outer_height, nullptr,
                              nullptr, window_class.instance(), nullptr);
    if (window_ == nullptr) fail_win32("CreateWindowEx (main window)");
    SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // Centred on the primary monitor, whose top-left corner is (0, 0) on Windows.
    const FrameOrigin origin = centred_frame_origin(
        {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}, outer_width, outer_height);
    if (SetWindowPos(window_, nullptr, origin.x, origin.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE) == 0) {
        const std::string reason = last_error_text();
        DestroyWindow(window_);
        throw DisplayError("SetWindowPos failed: " + reason);
    }
    ShowWindow(window_, SW_SHOWNORMAL);
    SetForegroundWindow(window_);
}

MainWindow::~MainWindow() {
    DestroyWindow(window_);
}

void MainWindow::set_caption(std::string_view caption) {
    const std::string text(caption);
    SetWindowTextA(window_, text.c_str());
    // Wine hands a new caption to the X window only when the thread next looks at its
    // queue; looking without removing dispatches nothing that is queued.
    MSG message;
    PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
}

LRESULT CALLBACK MainWindow::procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    switch (message) {
    case WM_CLOSE:
        // The window stays; the request becomes an event that a later poll returns.
        if (self != nullptr) self->close_pending_ = true;
        return 0;
    case WM_ERASEBKGND:
        return 1;  // the back buffer covers every pixel of the client area
    case WM_PAINT: {
        // Show the back buffer again; it keeps the last frame.
        PAINTSTRUCT paint;
        BeginPaint(window, &paint);
        if (self != nullptr) self->repaint_(self->context_);
        EndPaint(window, &paint);
        return 0;
    }
    default:
        return DefWindowProcA(window, message, w, l);
    }
}

}  // namespace velmora::win32
