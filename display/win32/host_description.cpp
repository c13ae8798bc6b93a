// wine's version from ntdll and the host's OpenGL renderer from a hidden window of its own.

#include "display/win32/host_description.hpp"

#include <windows.h>

namespace velmora::win32 {
namespace {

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

}  // namespace

// Under wine the adapter name is one that wine makes up for its own Direct3D (an NVIDIA card
// where the machine has none), so the line says where the frames really go.
std::string host_note() {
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

}  // namespace velmora::win32
