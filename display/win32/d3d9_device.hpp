// Direct3D 9: d3d9.dll loaded at run time, and the device presenting into the main window with
// its loss, reset and presentation, and the copy of a drawn surface onto its back buffer.
// Which surface holds the drawing is surface_pair.*'s business; the window main_window.*'s.
#pragma once

#include <windows.h>
#include <d3d9.h>

#include <string>

#include "core/drawing_record.hpp"

namespace velmora::win32 {

// One reference to a Direct3D object, released when destroyed or reset.
template <typename T>
class ComReference {
public:
    ComReference() = default;
    ComReference(const ComReference&) = delete;
    ComReference& operator=(const ComReference&) = delete;
    ~ComReference() { reset(); }

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    // Where a call that hands out a reference puts it; the one held so far is released first.
    T** out() {
        reset();
        return &object_;
    }
    void reset() {
        if (object_ != nullptr) object_->Release();
        object_ = nullptr;
    }

private:
    T* object_ = nullptr;
};

// The presented rectangle, in the back buffer and in the client area alike: never scaled.
inline constexpr RECT kScreenRect{0, 0, kSurfaceWidth, kSurfaceHeight};

// "X8R8G8B8", "R5G6B5", ... or "another format".
const char* format_name(D3DFORMAT format);

// d3d9.dll and the presentation service it makes, released (and the library freed) when
// destroyed.
class Direct3D {
public:
    // Also checks that the primary adapter offers a 16-bit (5-6-5 or 5-5-5) or a 32-bit
    // (8-8-8) mode.
    Direct3D();
    Direct3D(const Direct3D&) = delete;
    Direct3D& operator=(const Direct3D&) = delete;

    IDirect3D9* get() const { return d3d_.get(); }
    // The primary adapter's description, "" when it gives none.
    std::string adapter_name() const;

private:
    struct Library {
        HMODULE handle = nullptr;
        ~Library();
    };
    Library library_;  // declared first: freed after the service is released
    ComReference<IDirect3D9> d3d_;
};

// A windowed device on the primary adapter presenting into one window: a 1280x720 back buffer
// in the display's current format that presenting keeps, presented at once without waiting
// for the vertical refresh.
class Device {
public:
    Device(IDirect3D9* d3d, HWND window);
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    IDirect3DDevice9* get() const { return device_.get(); }
    // Null after a reset that failed, until one succeeds.
    IDirect3DSurface9* back_buffer() const { return back_buffer_.get(); }
    D3DFORMAT back_buffer_format() const { return back_buffer_format_; }
    // Whether the back buffer is not X8R8G8B8, so that copies to it are converted.
    bool converts() const { return static_cast<bool>(staging_); }

    // The whole of an X8R8G8B8 surface in system memory onto the back buffer; nothing shows
    // yet. Where the back buffer's format differs, through a video-memory copy of the
    // surface's own format, which StretchRect converts.
    void copy_to_back_buffer(IDirect3DSurface9* surface) {
        if (!back_buffer_) return;
        const POINT origin{0, 0};
        if (!staging_) {
            device_->UpdateSurface(surface, nullptr, back_buffer_.get(), &origin);
            return;
        }
        device_->UpdateSurface(surface, nullptr, staging_.get(), &origin);
        device_->StretchRect(staging_.get(), nullptr, back_buffer_.get(), nullptr, D3DTEXF_NONE);
    }

    // A lost device is reset, with its opening settings, once it may be.
    void present() {
        const HRESULT result = device_->Present(&kScreenRect, &kScreenRect, nullptr, nullptr);
        if (result == D3DERR_DEVICELOST) restore();
    }

    // Waits until the device has carried out everything asked of it so far, the last
    // presentation included (wine's Direct3D presents on a thread of its own).
    void finish_presentation();

    // Resets the device with its opening settings and makes its video-memory resources again.
    // Surfaces in system memory keep their contents.
    HRESULT reset();

private:
    void restore();
    // The device's video-memory resources, made at opening and again after every reset.
    void acquire_resources();
    void release_resources();

    D3DPRESENT_PARAMETERS parameters_{};
    ComReference<IDirect3DDevice9> device_;  // declared first: released after its resources
    ComReference<IDirect3DSurface9> back_buffer_;
    D3DFORMAT back_buffer_format_ = D3DFMT_UNKNOWN;
    ComReference<IDirect3DSurface9> staging_;  // only where the back buffer is not X8R8G8B8
};

}  // namespace velmora::win32
