// Loading d3d9.dll, creating the device, and what a loss or a reset asks of it.

#include "display/win32/d3d9_device.hpp"

#include "core/display_error.hpp"
#include "display/win32/error_text.hpp"

namespace velmora::win32 {

// Any format other than the four listed, D3DFMT_UNKNOWN included, is named "another format".
const char* format_name(D3DFORMAT format) {
    switch (format) {
    case D3DFMT_X8R8G8B8: return "X8R8G8B8";
    case D3DFMT_A8R8G8B8: return "A8R8G8B8";
    case D3DFMT_R5G6B5: return "R5G6B5";
    case D3DFMT_X1R5G5B5: return "X1R5G5B5";
    default: return "another format";
    }
}

Direct3D::Library::~Library() {
    // This also runs when the Direct3D constructor throws after loading, since library_ is then a
    // fully built member, so the DLL is freed on every failure path.
    if (handle != nullptr) FreeLibrary(handle);
}

Direct3D::Direct3D() {
    library_.handle = LoadLibraryA("d3d9.dll");
    if (library_.handle == nullptr) fail_win32("LoadLibrary(d3d9.dll)");
    using Create = IDirect3D9*(WINAPI*)(UINT);
    const auto create = reinterpret_cast<Create>(
        reinterpret_cast<void*>(GetProcAddress(library_.handle, "Direct3DCreate9")));
    if (create == nullptr) fail_win32("GetProcAddress(Direct3DCreate9)");
    *d3d_.out() = create(D3D_SDK_VERSION);
    if (!d3d_) throw DisplayError("Direct3DCreate9 failed: no Direct3D 9 runtime");
    UINT modes = 0;
    // The counts are summed over the three accepted formats, so one format with any mode is
    // enough: 0 + 12 + 0 passes, and only 0 + 0 + 0 throws.
    for (const D3DFORMAT format : {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5}) {
        modes += d3d_->GetAdapterModeCount(D3DADAPTER_DEFAULT, format);
    }
    if (modes == 0) {
        throw DisplayError("no usable colour mode: the primary adapter offers no 16-bit or 32-bit display mode");
    }
}

std::string Direct3D::adapter_name() const {
    D3DADAPTER_IDENTIFIER9 identifier{};
    if (FAILED(d3d_->GetAdapterIdentifier(D3DADAPTER_DEFAULT, 0, &identifier))) return {};
    return identifier.Description;
}

Device::Device(IDirect3D9* d3d, HWND window) {
    parameters_.BackBufferWidth = kSurfaceWidth;
    parameters_.BackBufferHeight = kSurfaceHeight;
    parameters_.BackBufferFormat = D3DFMT_UNKNOWN;  // the display's current format
    parameters_.BackBufferCount = 1;
    parameters_.SwapEffect = D3DSWAPEFFECT_COPY;  // presenting keeps the back buffer
    parameters_.hDeviceWindow = window;
    parameters_.Windowed = TRUE;
    parameters_.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    // CreateDevice may write into the parameters it gets, so it takes a copy and parameters_ keeps
    // the opening settings for reset().
    D3DPRESENT_PARAMETERS parameters = parameters_;
    // FPU_PRESERVE: the device must not lower the thread's floating-point precision, which
    // the plasma arithmetic relies on.
    const HRESULT result = d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                             D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_FPU_PRESERVE,
                                             &parameters, device_.out());
    if (FAILED(result)) fail_d3d("IDirect3D9::CreateDevice", result);
    acquire_resources();
}

void Device::acquire_resources() {
    HRESULT result = device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, back_buffer_.out());
    if (FAILED(result)) fail_d3d("IDirect3DDevice9::GetBackBuffer", result);
    D3DSURFACE_DESC description{};
    back_buffer_->GetDesc(&description);
    // The format is read back because the parameters asked for D3DFMT_UNKNOWN, and it decides
    // whether copies go through staging_.
    back_buffer_format_ = description.Format;
    if (back_buffer_format_ != D3DFMT_X8R8G8B8) {
        // It lives in video memory so that UpdateSurface can fill it from system memory and
        // StretchRect can convert from it.
        result = device_->CreateOffscreenPlainSurface(kSurfaceWidth, kSurfaceHeight, D3DFMT_X8R8G8B8,
                                                      D3DPOOL_DEFAULT, staging_.out(), nullptr);
        if (FAILED(result)) fail_d3d("IDirect3DDevice9::CreateOffscreenPlainSurface (staging)", result);
    }
    // The first present, and one after a reset, shows black until a surface is copied.
    result = device_->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0, 0, 0), 1.0f, 0);
    if (FAILED(result)) fail_d3d("IDirect3DDevice9::Clear", result);
}

void Device::release_resources() {
    // Every default-pool resource must be released before IDirect3DDevice9::Reset can succeed.
    staging_.reset();
    back_buffer_.reset();
}

// After a loss: once the device may be reset, it is.
void Device::restore() {
    const HRESULT level = device_->TestCooperativeLevel();
    // The device is still lost, so nothing happens now; the next present that reports a loss tries
    // again.
    if (level == D3DERR_DEVICELOST) return;
    if (level != D3DERR_DEVICENOTRESET && level != D3D_OK) return;
    reset();
}

HRESULT Device::reset() {
    release_resources();
    D3DPRESENT_PARAMETERS again = parameters_;
    // On failure the back buffer stays null, so copy_to_back_buffer skips until a later reset
    // succeeds.
    const HRESULT result = device_->Reset(&again);
    if (SUCCEEDED(result)) acquire_resources();
    return result;
}

void Device::finish_presentation() {
    ComReference<IDirect3DQuery9> query;
    // Without an event query there is nothing to wait on.
    if (FAILED(device_->CreateQuery(D3DQUERYTYPE_EVENT, query.out()))) return;
    query->Issue(D3DISSUE_END);
    // GetData returns S_FALSE while work is still queued; the loop polls every millisecond and
    // stops after about 5000 ms, whether or not the work has finished.
    const ULONGLONG give_up = GetTickCount64() + 5000;
    while (query->GetData(nullptr, 0, D3DGETDATA_FLUSH) == S_FALSE && GetTickCount64() < give_up) Sleep(1);
}

}  // namespace velmora::win32
