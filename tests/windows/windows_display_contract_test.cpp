// The display contract for the Win32 and Direct3D 9 display, under wine: the probe reads the
// client area from the screen through GDI, as another program would, reads the caption and
// posts a close request.

#include <windows.h>

#include "display/win32/win32_display.hpp"
#include "display_contract_test.hpp"

namespace contract {

// The typed DisplayContract suite runs on these traits: the display type, a set-up step before
// each test, and a Probe that watches the display's window from outside through Win32.
struct Win32Traits {
    using Display = velmora::Win32Display;

    static void prepare() {}

    class Probe {
    public:
        // The probe only borrows the display's native handle and never destroys the window.
        explicit Probe(Display& display) : window_(static_cast<HWND>(display.main_window_handle().window)) {}

        // The client area is copied from the screen, as another program would see it. An empty
        // vector means the origin could not be mapped or a GDI step failed.
        std::vector<std::uint32_t> pixels() {
            std::vector<std::uint32_t> pixels;
            POINT origin{0, 0};
            if (ClientToScreen(window_, &origin) == 0) return pixels;
            BITMAPINFO info{};
            info.bmiHeader.biSize = sizeof info.bmiHeader;
            info.bmiHeader.biWidth = velmora::kSurfaceWidth;
            info.bmiHeader.biHeight = -velmora::kSurfaceHeight;  // top-down rows
            info.bmiHeader.biPlanes = 1;
            info.bmiHeader.biBitCount = 32;
            info.bmiHeader.biCompression = BI_RGB;
            void* bits = nullptr;
            HDC screen = GetDC(nullptr);
            HDC memory = CreateCompatibleDC(screen);
            HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
            if (memory != nullptr && bitmap != nullptr && bits != nullptr) {
                HGDIOBJ previous = SelectObject(memory, bitmap);
                if (BitBlt(memory, 0, 0, velmora::kSurfaceWidth, velmora::kSurfaceHeight, screen, origin.x,
                           origin.y, SRCCOPY) != 0) {
                    // The blit must be finished before the DIB's memory is read directly.
                    GdiFlush();
                    // Blue, green, red, unused: as a little-endian word, 0x00RRGGBB.
                    const auto* words = static_cast<const std::uint32_t*>(bits);
                    pixels.reserve(static_cast<std::size_t>(velmora::kSurfaceWidth) * velmora::kSurfaceHeight);
                    for (std::size_t i = 0; i < static_cast<std::size_t>(velmora::kSurfaceWidth) * velmora::kSurfaceHeight;
                         ++i) {
                        // The mask clears the unused top byte, so the pixels compare as 0x00RRGGBB
                        // whatever GDI left there.
                        pixels.push_back(words[i] & 0xFFFFFFu);
                    }
                }
                // The bitmap is selected out before it is deleted, since a bitmap still selected
                // into a DC should not be deleted.
                SelectObject(memory, previous);
            }
            if (bitmap != nullptr) DeleteObject(bitmap);
            if (memory != nullptr) DeleteDC(memory);
            ReleaseDC(nullptr, screen);
            return pixels;
        }
        std::string caption() {
            char text[256] = "";
            // At most 255 characters are kept. On failure the buffer stays empty, and so does the
            // caption.
            GetWindowTextA(window_, text, sizeof text);
            return text;
        }
        // PostMessageA queues the close and returns without waiting for the window to handle it.
        void send_close_request() { PostMessageA(window_, WM_CLOSE, 0, 0); }
        // IsWindow makes a destroyed window count as not shown.
        bool window_shown() { return IsWindow(window_) != 0 && IsWindowVisible(window_) != 0; }

    private:
        HWND window_;
    };
};

INSTANTIATE_TYPED_TEST_SUITE_P(Win32, DisplayContract, Win32Traits);

}  // namespace contract
