// Looks at the velmora window from another program in the same wine session, through Win32:
// prints its client size, outer frame, the screen's size and the style bits, then sends it a
// close request. Usage: window_probe  (waits up to 20 s for the window)

#include <windows.h>

#include <cstdio>

int main() {
    HWND window = nullptr;
    for (int i = 0; i < 2000 && window == nullptr; ++i) {
        window = FindWindowA(nullptr, "Plasma 10 seconds benchmark");
        if (window == nullptr) Sleep(10);
    }
    if (window == nullptr) {
        std::printf("no window\n");
        return 1;
    }
    RECT client{};
    RECT outer{};
    GetClientRect(window, &client);
    GetWindowRect(window, &outer);
    std::printf("client %ld %ld\n", client.right - client.left, client.bottom - client.top);
    std::printf("outer %ld %ld %ld %ld\n", outer.left, outer.top, outer.right - outer.left, outer.bottom - outer.top);
    std::printf("screen %d %d\n", GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    std::printf("style 0x%08lx\n", static_cast<unsigned long>(GetWindowLongA(window, GWL_STYLE)));
    std::printf("close %s\n", PostMessageA(window, WM_CLOSE, 0, 0) != 0 ? "sent" : "failed");
    std::fflush(stdout);
    return 0;
}
