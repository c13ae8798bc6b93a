// The surface as two X8R8G8B8 surfaces in system memory, used in turn: which one drawing opens
// and which holds the last drawing. They survive a device reset. Copying the drawn one onto
// the back buffer is the device's business (d3d9_device.*).
#pragma once

#include <windows.h>
#include <d3d9.h>

#include <array>
#include <cstdint>

#include "core/drawing_record.hpp"
#include "display/win32/d3d9_device.hpp"
#include "display/win32/error_text.hpp"

namespace velmora::win32 {

// Two surfaces rather than one: locking the one that was just copied would wait until the
// device has read it (wine's Direct3D copies on a thread of its own). Every frame overwrites
// all pixels but row 0 and column 0, black in both.
class SurfacePair {
public:
    // Both surfaces, all black.
    explicit SurfacePair(IDirect3DDevice9* device);
    SurfacePair(const SurfacePair&) = delete;
    SurfacePair& operator=(const SurfacePair&) = delete;
    ~SurfacePair() { end_drawing(); }

    DrawingRecord begin_drawing() {
        D3DLOCKED_RECT locked{};
        const HRESULT result = surfaces_[drawing_]->LockRect(&locked, nullptr, 0);
        if (FAILED(result)) fail_d3d("IDirect3DSurface9::LockRect", result);
        drawing_open_ = true;
        return {static_cast<std::uint8_t*>(locked.pBits), std::int64_t{locked.Pitch}};
    }

    // Without open drawing, nothing.
    void end_drawing() {
        if (!drawing_open_) return;
        surfaces_[drawing_]->UnlockRect();
        drawn_ = static_cast<int>(drawing_);
        drawing_ = 1 - drawing_;
        drawing_open_ = false;
    }

    bool drawing_open() const { return drawing_open_; }

    // The surface holding the last drawing; null before the first and while drawing is open.
    IDirect3DSurface9* drawn() const {
        if (drawn_ < 0 || drawing_open_) return nullptr;
        return surfaces_[static_cast<std::size_t>(drawn_)].get();
    }

private:
    std::array<ComReference<IDirect3DSurface9>, 2> surfaces_;
    std::size_t drawing_ = 0;  // the one drawing opens next
    int drawn_ = -1;           // the one holding the last drawing
    bool drawing_open_ = false;
};

}  // namespace velmora::win32
