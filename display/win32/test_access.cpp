// The tests' access to the display's device, through the display's state.

#include "display/win32/test_access.hpp"

#include <cstddef>

#include "display/win32/error_text.hpp"
#include "display/win32/win32_display_state.hpp"

namespace velmora {

void Win32DisplayTestAccess::reset_device(Win32Display& display) {
    Win32Display::State& s = *display.state_;
    if (!s.device) return;
    const HRESULT result = s.device->reset();
    if (FAILED(result)) win32::fail_d3d("IDirect3DDevice9::Reset", result);
}

std::vector<std::uint32_t> Win32DisplayTestAccess::read_back_buffer(Win32Display& display) {
    Win32Display::State& s = *display.state_;
    std::vector<std::uint32_t> pixels;
    if (!s.device || s.device->back_buffer() == nullptr || s.device->back_buffer_format() != D3DFMT_X8R8G8B8) {
        return pixels;
    }
    win32::ComReference<IDirect3DSurface9> copy;
    if (FAILED(s.device->get()->CreateOffscreenPlainSurface(kSurfaceWidth, kSurfaceHeight, D3DFMT_X8R8G8B8,
                                                            D3DPOOL_SYSTEMMEM, copy.out(), nullptr))) {
        return pixels;
    }
    D3DLOCKED_RECT locked{};
    if (SUCCEEDED(s.device->get()->GetRenderTargetData(s.device->back_buffer(), copy.get())) &&
        SUCCEEDED(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
        pixels.reserve(std::size_t{kSurfaceWidth} * kSurfaceHeight);
        for (int y = 0; y < kSurfaceHeight; ++y) {
            const auto* row = reinterpret_cast<const std::uint32_t*>(static_cast<const std::uint8_t*>(locked.pBits) +
                                                                     static_cast<std::ptrdiff_t>(y) * locked.Pitch);
            for (int x = 0; x < kSurfaceWidth; ++x) pixels.push_back(row[x] & 0xFFFFFFu);
        }
        copy->UnlockRect();
    }
    return pixels;
}

}  // namespace velmora
