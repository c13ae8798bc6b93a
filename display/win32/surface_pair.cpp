// Creating the two system-memory surfaces, black.

#include "display/win32/surface_pair.hpp"

#include <cstddef>

namespace velmora::win32 {

SurfacePair::SurfacePair(IDirect3DDevice9* device) {
    for (ComReference<IDirect3DSurface9>& surface : surfaces_) {
        // System memory lets the surfaces survive a device reset and lets UpdateSurface copy from
        // them; if a step throws, the surfaces already made are released with surfaces_.
        const HRESULT result = device->CreateOffscreenPlainSurface(kSurfaceWidth, kSurfaceHeight, D3DFMT_X8R8G8B8,
                                                                   D3DPOOL_SYSTEMMEM, surface.out(), nullptr);
        if (FAILED(result)) fail_d3d("IDirect3DDevice9::CreateOffscreenPlainSurface", result);
        D3DLOCKED_RECT locked{};
        const HRESULT lock = surface->LockRect(&locked, nullptr, 0);
        if (FAILED(lock)) fail_d3d("IDirect3DSurface9::LockRect", lock);
        // Rows are cleared one by one because Pitch can exceed a row's pixel bytes; only the
        // pixels are zeroed, not the padding.
        for (int y = 0; y < kSurfaceHeight; ++y) {
            ZeroMemory(static_cast<std::uint8_t*>(locked.pBits) + static_cast<std::ptrdiff_t>(y) * locked.Pitch,
                       std::size_t{kSurfaceWidth} * kSurfaceBytesPerPixel);
        }
        surface->UnlockRect();
    }
}

}  // namespace velmora::win32
