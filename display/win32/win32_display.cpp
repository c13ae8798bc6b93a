// The Windows display over Win32 and Direct3D 9. The only file that includes Windows
// headers besides the entry point: d3d9.dll is loaded by name at run time, the surface is
// two system-memory plain surfaces used in turn (they survive a device reset) copied onto
// the back buffer, and the device presents into the main window's client area.

#include "display/win32/win32_display.hpp"

#include <windows.h>
#include <d3d9.h>

#include <array>
#include <cstdio>

#include "core/centring.hpp"
#include "core/clock.hpp"
#include "core/platform.hpp"

namespace velmora {
namespace {

constexpr const char* kMainClass = "VelmoraMainWindow";
constexpr DWORD kMainStyle = WS_CAPTION | WS_BORDER;  // title bar and thin frame, nothing else
// The presented rectangle, in the back buffer and in the client area alike: never scaled.
constexpr RECT kScreenRect{0, 0, kSurfaceWidth, kSurfaceHeight};

std::string hresult_text(HRESULT result) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
    return text;
}

std::string last_error_text() {
    const DWORD code = GetLastError();
    char* message = nullptr;
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<char*>(&message), 0, nullptr);
    std::string text = "error " + std::to_string(code);
    if (message != nullptr) {
        std::string reason = message;
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.')) {
            reason.pop_back();
        }
        text += " (" + reason + ")";
        LocalFree(message);
    }
    return text;
}

[[noreturn]] void fail_win32(const char* call) {
    throw DisplayError(std::string(call) + " failed: " + last_error_text());
}

[[noreturn]] void fail_d3d(const char* call, HRESULT result) {
    throw DisplayError(std::string(call) + " failed: HRESULT " + hresult_text(result));
}

template <typename T>
void release(T*& object) {
    if (object != nullptr) object->Release();
    object = nullptr;
}

const char* format_name(D3DFORMAT format) {
    switch (format) {
    case D3DFMT_X8R8G8B8: return "X8R8G8B8";
    case D3DFMT_A8R8G8B8: return "A8R8G8B8";
    case D3DFMT_R5G6B5: return "R5G6B5";
    case D3DFMT_X1R5G5B5: return "X1R5G5B5";
    default: return "another format";
    }
}

// wine's ntdll exports wine_get_version and Windows' does not: the version, or "" on Windows.
std::string wine_version() {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    if (ntdll == nullptr) return {};
    using GetWineVersion = const char*(CDECL*)();
    const auto get_version = reinterpret_cast<GetWineVersion>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version")));
    const char* version = get_version != nullptr ? get_version() : nullptr;
    return version != nullptr ? version : "";
}

// The OpenGL renderer of the host's display, "" when none answers. Under wine, Direct3D 9
// draws and presents through it, whatever adapter name it reports. A hidden window of its
// own, so the main window's pixel format stays Direct3D's.
class OpenGlRenderer {
public:
    OpenGlRenderer() {
        library_ = LoadLibraryA("opengl32.dll");
        if (library_ == nullptr) return;
        create_context_ = load<HGLRC(WINAPI*)(HDC)>("wglCreateContext");
        make_current_ = load<BOOL(WINAPI*)(HDC, HGLRC)>("wglMakeCurrent");
        delete_context_ = load<BOOL(WINAPI*)(HGLRC)>("wglDeleteContext");
        const auto get_string = load<const unsigned char*(WINAPI*)(unsigned)>("glGetString");
        if (create_context_ == nullptr || make_current_ == nullptr || delete_context_ == nullptr ||
            get_string == nullptr) {
            return;
        }
        window_ = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 16, 16, nullptr, nullptr, nullptr, nullptr);
        if (window_ == nullptr) return;
        device_context_ = GetDC(window_);
        PIXELFORMATDESCRIPTOR format{};
        format.nSize = sizeof format;
        format.nVersion = 1;
        format.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
        format.iPixelType = PFD_TYPE_RGBA;
        format.cColorBits = 24;
        const int chosen = device_context_ != nullptr ? ChoosePixelFormat(device_context_, &format) : 0;
        if (chosen == 0 || SetPixelFormat(device_context_, chosen, &format) == 0) return;
        context_ = create_context_(device_context_);
        if (context_ == nullptr || make_current_(device_context_, context_) == 0) return;
        current_ = true;
        constexpr unsigned kGlRenderer = 0x1F01;
        const unsigned char* renderer = get_string(kGlRenderer);
        if (renderer != nullptr) name_ = reinterpret_cast<const char*>(renderer);
    }
    OpenGlRenderer(const OpenGlRenderer&) = delete;
    OpenGlRenderer& operator=(const OpenGlRenderer&) = delete;
    ~OpenGlRenderer() {
        if (current_) make_current_(nullptr, nullptr);
        if (context_ != nullptr) delete_context_(context_);
        if (device_context_ != nullptr) ReleaseDC(window_, device_context_);
        if (window_ != nullptr) DestroyWindow(window_);
        if (library_ != nullptr) FreeLibrary(library_);
    }

    const std::string& name() const { return name_; }

private:
    template <typename Function>
    Function load(const char* symbol) {
        return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library_, symbol)));
    }

    HMODULE library_ = nullptr;
    HGLRC(WINAPI* create_context_)(HDC) = nullptr;
    BOOL(WINAPI* make_current_)(HDC, HGLRC) = nullptr;
    BOOL(WINAPI* delete_context_)(HGLRC) = nullptr;
    HWND window_ = nullptr;
    HDC device_context_ = nullptr;
    HGLRC context_ = nullptr;
    bool current_ = false;
    std::string name_;
};

bool is_software_renderer(const std::string& renderer) {
    for (const char* software : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer", "SwiftShader"}) {
        if (renderer.find(software) != std::string::npos) return true;
    }
    return false;
}

// On Windows "". Under wine the adapter name is one that wine makes up for its own Direct3D
// (an NVIDIA card where the machine has none), so the line says where the frames really go.
std::string wine_note() {
    const std::string version = wine_version();
    if (version.empty()) return {};
    std::string note = " (under wine " + version + ": the adapter name is wine's";
    const OpenGlRenderer renderer;
    if (is_software_renderer(renderer.name())) {
        note += ", the presentation runs in software";
    } else if (!renderer.name().empty()) {
        note += ", the presentation runs on " + renderer.name() + " through OpenGL";
    }
    return note + ")";
}

}  // namespace

struct Win32Display::State {
    HINSTANCE instance = nullptr;
    bool classes_registered = false;
    HMODULE d3d9_library = nullptr;
    IDirect3D9* d3d = nullptr;  // the presentation service
    std::string adapter;
    std::string host_note;  // under wine: what the adapter name means; on Windows empty

    // The main window (window 0). Its client area is the presentation area: under wine a
    // Direct3D child window of the client area's size never reaches the screen (the main
    // window's surface is flushed over it), so the device presents into the window itself.
    HWND window = nullptr;
    D3DPRESENT_PARAMETERS parameters{};
    IDirect3DDevice9* device = nullptr;
    IDirect3DSurface9* back_buffer = nullptr;
    D3DFORMAT back_buffer_format = D3DFMT_UNKNOWN;
    // Surface 0, as two system-memory surfaces used in turn: locking the one that was just
    // copied would wait until the device has read it (wine's Direct3D copies on a thread of
    // its own). Every frame overwrites all pixels but row 0 and column 0, black in both.
    std::array<IDirect3DSurface9*, 2> surfaces{};
    int drawing_surface = 0;  // the one drawing opens next
    int drawn_surface = -1;   // the one holding the last drawing
    // Where the back buffer is not X8R8G8B8, the surface goes through a video-memory copy
    // of its own format, which StretchRect converts.
    IDirect3DSurface9* staging = nullptr;
    bool drawing_open = false;
    bool close_pending = false;

    MillisecondClock clock;

    // The device's video-memory resources, made at opening and again after every reset.
    void acquire_device_resources() {
        HRESULT result = device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back_buffer);
        if (FAILED(result)) fail_d3d("IDirect3DDevice9::GetBackBuffer", result);
        D3DSURFACE_DESC description{};
        back_buffer->GetDesc(&description);
        back_buffer_format = description.Format;
        if (back_buffer_format != D3DFMT_X8R8G8B8) {
            result = device->CreateOffscreenPlainSurface(kSurfaceWidth, kSurfaceHeight, D3DFMT_X8R8G8B8,
                                                         D3DPOOL_DEFAULT, &staging, nullptr);
            if (FAILED(result)) fail_d3d("IDirect3DDevice9::CreateOffscreenPlainSurface (staging)", result);
        }
        result = device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0, 0, 0), 1.0f, 0);
        if (FAILED(result)) fail_d3d("IDirect3DDevice9::Clear", result);
    }

    void release_device_resources() {
        release(staging);
        release(back_buffer);
    }

    // After a loss: once the device may be reset, it is, with its opening settings. The
    // surface lives in system memory and keeps its contents.
    bool restore_device() {
        const HRESULT level = device->TestCooperativeLevel();
        if (level == D3DERR_DEVICELOST) return false;
        if (level != D3DERR_DEVICENOTRESET && level != D3D_OK) return false;
        return SUCCEEDED(reset_device());
    }

    // Resets the device with its opening settings and makes its video-memory resources again.
    HRESULT reset_device() {
        release_device_resources();
        D3DPRESENT_PARAMETERS again = parameters;
        const HRESULT result = device->Reset(&again);
        if (SUCCEEDED(result)) acquire_device_resources();
        return result;
    }

    void present() {
        if (device == nullptr) return;
        const HRESULT result = device->Present(&kScreenRect, &kScreenRect, nullptr, nullptr);
        if (result == D3DERR_DEVICELOST) restore_device();
    }

    // Waits until the device has carried out everything asked of it so far, the last
    // presentation included (wine's Direct3D presents on a thread of its own).
    void finish_presentation() {
        if (device == nullptr) return;
        IDirect3DQuery9* query = nullptr;
        if (FAILED(device->CreateQuery(D3DQUERYTYPE_EVENT, &query))) return;
        query->Issue(D3DISSUE_END);
        const ULONGLONG give_up = GetTickCount64() + 5000;
        while (query->GetData(nullptr, 0, D3DGETDATA_FLUSH) == S_FALSE && GetTickCount64() < give_up) Sleep(1);
        release(query);
    }

    static LRESULT CALLBACK main_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
        auto* state = reinterpret_cast<State*>(GetWindowLongPtrA(window, GWLP_USERDATA));
        switch (message) {
        case WM_CLOSE:
            // The window stays; the request becomes an event that a later poll returns.
            if (state != nullptr) state->close_pending = true;
            return 0;
        case WM_ERASEBKGND:
            return 1;  // the back buffer covers every pixel of the client area
        case WM_PAINT: {
            // Show the back buffer again; it keeps the last frame.
            PAINTSTRUCT paint;
            BeginPaint(window, &paint);
            if (state != nullptr && !state->drawing_open) state->present();
            EndPaint(window, &paint);
            return 0;
        }
        default:
            return DefWindowProcA(window, message, w, l);
        }
    }

};

Win32Display::Win32Display() : state_(std::make_unique<State>()) {}

Win32Display::~Win32Display() {
    release_display();
    release_services();
}

void Win32Display::init_services() {
    State& s = *state_;
    if (s.classes_registered) return;
    s.instance = GetModuleHandleA(nullptr);
    WNDCLASSEXA main_class{};
    main_class.cbSize = sizeof main_class;
    main_class.lpfnWndProc = State::main_procedure;
    main_class.hInstance = s.instance;
    main_class.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    main_class.lpszClassName = kMainClass;
    if (RegisterClassExA(&main_class) == 0) fail_win32("RegisterClassEx");
    s.classes_registered = true;
}

void Win32Display::init_render_screen() {
    State& s = *state_;
    if (s.d3d != nullptr) return;
    s.d3d9_library = LoadLibraryA("d3d9.dll");
    if (s.d3d9_library == nullptr) fail_win32("LoadLibrary(d3d9.dll)");
    using Create = IDirect3D9*(WINAPI*)(UINT);
    const auto create = reinterpret_cast<Create>(
        reinterpret_cast<void*>(GetProcAddress(s.d3d9_library, "Direct3DCreate9")));
    if (create == nullptr) fail_win32("GetProcAddress(Direct3DCreate9)");
    s.d3d = create(D3D_SDK_VERSION);
    if (s.d3d == nullptr) throw DisplayError("Direct3DCreate9 failed: no Direct3D 9 runtime");
    // A 16-bit (5-6-5 or 5-5-5) or 32-bit (8-8-8) mode on the primary adapter.
    UINT modes = 0;
    for (const D3DFORMAT format : {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5}) {
        modes += s.d3d->GetAdapterModeCount(D3DADAPTER_DEFAULT, format);
    }
    if (modes == 0) {
        throw DisplayError("no usable colour mode: the primary adapter offers no 16-bit or 32-bit display mode");
    }
    D3DADAPTER_IDENTIFIER9 identifier{};
    if (SUCCEEDED(s.d3d->GetAdapterIdentifier(D3DADAPTER_DEFAULT, 0, &identifier))) s.adapter = identifier.Description;
    s.host_note = wine_note();
}

void Win32Display::open_main_window(std::string_view caption) {
    State& s = *state_;
    if (!s.classes_registered) throw DisplayError("open_main_window: the display is not initialised");
    RECT outer{0, 0, kSurfaceWidth, kSurfaceHeight};
    if (AdjustWindowRect(&outer, kMainStyle, FALSE) == 0) fail_win32("AdjustWindowRect");
    const int outer_width = outer.right - outer.left;
    const int outer_height = outer.bottom - outer.top;
    const std::string title(caption);
    s.window = CreateWindowExA(0, kMainClass, title.c_str(), kMainStyle, 0, 0, outer_width, outer_height, nullptr,
                               nullptr, s.instance, nullptr);
    if (s.window == nullptr) fail_win32("CreateWindowEx (main window)");
    SetWindowLongPtrA(s.window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&s));
    // Centred on the primary monitor, whose top-left corner is (0, 0) on Windows.
    const FrameOrigin origin = centred_frame_origin(
        {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}, outer_width, outer_height);
    if (SetWindowPos(s.window, nullptr, origin.x, origin.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE) == 0) {
        fail_win32("SetWindowPos");
    }
    ShowWindow(s.window, SW_SHOWNORMAL);
    SetForegroundWindow(s.window);
}

WindowHandle Win32Display::main_window_handle() const {
    return {state_->window};
}

void Win32Display::open_render_screen(WindowHandle handle) {
    State& s = *state_;
    if (handle.window == nullptr) throw DisplayError("open_render_screen: no window");
    if (s.d3d == nullptr) throw DisplayError("open_render_screen: no Direct3D 9");
    s.parameters = {};
    s.parameters.BackBufferWidth = kSurfaceWidth;
    s.parameters.BackBufferHeight = kSurfaceHeight;
    s.parameters.BackBufferFormat = D3DFMT_UNKNOWN;  // the display's current format
    s.parameters.BackBufferCount = 1;
    s.parameters.SwapEffect = D3DSWAPEFFECT_COPY;  // presenting keeps the back buffer
    s.parameters.hDeviceWindow = static_cast<HWND>(handle.window);
    s.parameters.Windowed = TRUE;
    s.parameters.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    D3DPRESENT_PARAMETERS parameters = s.parameters;
    // FPU_PRESERVE: the device must not lower the thread's floating-point precision, which
    // the plasma arithmetic relies on.
    const HRESULT result =
        s.d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, s.parameters.hDeviceWindow,
                            D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_FPU_PRESERVE, &parameters, &s.device);
    if (FAILED(result)) fail_d3d("IDirect3D9::CreateDevice", result);
    s.acquire_device_resources();
}

void Win32Display::create_surface() {
    State& s = *state_;
    if (s.device == nullptr) throw DisplayError("create_surface: no render screen");
    if (s.surfaces[0] != nullptr) return;
    for (IDirect3DSurface9*& surface : s.surfaces) {
        const HRESULT result = s.device->CreateOffscreenPlainSurface(kSurfaceWidth, kSurfaceHeight, D3DFMT_X8R8G8B8,
                                                                     D3DPOOL_SYSTEMMEM, &surface, nullptr);
        if (FAILED(result)) fail_d3d("IDirect3DDevice9::CreateOffscreenPlainSurface", result);
        D3DLOCKED_RECT locked{};
        const HRESULT lock = surface->LockRect(&locked, nullptr, 0);
        if (FAILED(lock)) fail_d3d("IDirect3DSurface9::LockRect", lock);
        for (int y = 0; y < kSurfaceHeight; ++y) {
            ZeroMemory(static_cast<std::uint8_t*>(locked.pBits) + static_cast<std::ptrdiff_t>(y) * locked.Pitch,
                       std::size_t{kSurfaceWidth} * kSurfaceBytesPerPixel);
        }
        surface->UnlockRect();
    }
}

DrawingRecord Win32Display::begin_surface_drawing() {
    State& s = *state_;
    if (s.surfaces[0] == nullptr) throw DisplayError("begin_surface_drawing: no surface");
    D3DLOCKED_RECT locked{};
    IDirect3DSurface9* surface = s.surfaces[static_cast<std::size_t>(s.drawing_surface)];
    const HRESULT result = surface->LockRect(&locked, nullptr, 0);
    if (FAILED(result)) fail_d3d("IDirect3DSurface9::LockRect", result);
    s.drawing_open = true;
    return {static_cast<std::uint8_t*>(locked.pBits), std::int64_t{locked.Pitch}};
}

void Win32Display::end_drawing() {
    State& s = *state_;
    if (!s.drawing_open) return;
    s.surfaces[static_cast<std::size_t>(s.drawing_surface)]->UnlockRect();
    s.drawn_surface = s.drawing_surface;
    s.drawing_surface = 1 - s.drawing_surface;
    s.drawing_open = false;
}

void Win32Display::copy_surface_to_screen() {
    State& s = *state_;
    if (s.drawn_surface < 0 || s.back_buffer == nullptr || s.drawing_open) return;
    IDirect3DSurface9* surface = s.surfaces[static_cast<std::size_t>(s.drawn_surface)];
    const POINT origin{0, 0};
    if (s.staging == nullptr) {
        s.device->UpdateSurface(surface, nullptr, s.back_buffer, &origin);
        return;
    }
    s.device->UpdateSurface(surface, nullptr, s.staging, &origin);
    s.device->StretchRect(s.staging, nullptr, s.back_buffer, nullptr, D3DTEXF_NONE);
}

void Win32Display::present_screen() {
    state_->present();
}

WindowEvent Win32Display::poll_window_event() {
    State& s = *state_;
    // The window procedure turned a close request into this, taken and ignored.
    if (s.close_pending) {
        s.close_pending = false;
        return WindowEvent::close_request;
    }
    MSG message;
    if (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE) == 0) return WindowEvent::none;
    TranslateMessage(&message);
    DispatchMessageA(&message);
    return WindowEvent::other;
}

// The standard library's steady clock is the performance counter here (winpthreads):
// GetTickCount64 would move in steps of 10 to 16 ms.
std::int64_t Win32Display::milliseconds_now() {
    return state_->clock.milliseconds_now();
}

void Win32Display::set_window_caption(std::string_view caption) {
    State& s = *state_;
    if (s.window == nullptr) return;
    s.finish_presentation();
    const std::string text(caption);
    SetWindowTextA(s.window, text.c_str());
    // Wine hands a new caption to the X window only when the thread next looks at its
    // queue; looking without removing dispatches nothing that is queued.
    MSG message;
    PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
}

void Win32Display::pause_ms(std::int64_t duration_ms) {
    pause_thread_ms(duration_ms);
}

void Win32Display::release_display() {
    State& s = *state_;
    end_drawing();
    for (IDirect3DSurface9*& surface : s.surfaces) release(surface);
    s.drawn_surface = -1;
    s.release_device_resources();
    release(s.device);
    release(s.d3d);
    if (s.d3d9_library != nullptr) FreeLibrary(s.d3d9_library);
    s.d3d9_library = nullptr;
    if (s.window != nullptr) DestroyWindow(s.window);
    s.window = nullptr;
}

void Win32Display::release_services() {
    State& s = *state_;
    if (!s.classes_registered) return;
    UnregisterClassA(kMainClass, s.instance);
    s.classes_registered = false;
}

std::string Win32Display::presentation_description() const {
    const State& s = *state_;
    return "Direct3D 9 on " + (s.adapter.empty() ? std::string("an unnamed adapter") : s.adapter) + s.host_note +
           ", back buffer " +
           format_name(s.back_buffer_format) + (s.staging != nullptr ? " (converted)" : "") +
           ", immediate presentation";
}

void Win32Display::reset_device_for_test() {
    State& s = *state_;
    if (s.device == nullptr) return;
    const HRESULT result = s.reset_device();
    if (FAILED(result)) fail_d3d("IDirect3DDevice9::Reset", result);
}

std::vector<std::uint32_t> Win32Display::read_back_buffer() {
    State& s = *state_;
    std::vector<std::uint32_t> pixels;
    if (s.back_buffer == nullptr || s.back_buffer_format != D3DFMT_X8R8G8B8) return pixels;
    IDirect3DSurface9* copy = nullptr;
    if (FAILED(s.device->CreateOffscreenPlainSurface(kSurfaceWidth, kSurfaceHeight, D3DFMT_X8R8G8B8,
                                                     D3DPOOL_SYSTEMMEM, &copy, nullptr))) {
        return pixels;
    }
    D3DLOCKED_RECT locked{};
    if (SUCCEEDED(s.device->GetRenderTargetData(s.back_buffer, copy)) &&
        SUCCEEDED(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
        pixels.reserve(std::size_t{kSurfaceWidth} * kSurfaceHeight);
        for (int y = 0; y < kSurfaceHeight; ++y) {
            const auto* row = reinterpret_cast<const std::uint32_t*>(static_cast<const std::uint8_t*>(locked.pBits) +
                                                                     static_cast<std::ptrdiff_t>(y) * locked.Pitch);
            for (int x = 0; x < kSurfaceWidth; ++x) pixels.push_back(row[x] & 0xFFFFFFu);
        }
        copy->UnlockRect();
    }
    release(copy);
    return pixels;
}

static_assert(BenchmarkPlatform<Win32Display>);

}  // namespace velmora
