// Xlib helpers for the display and end-to-end tests.

#include "x_test_support.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <fstream>

namespace xtest {

std::string test_display_name() {
    if (const char* state = std::getenv("VELMORA_TEST_X_STATE")) {
        std::ifstream file(std::string(state) + "/display");
        std::string name;
        if (file >> name) return name;
    }
    const char* display = std::getenv("DISPLAY");
    return display != nullptr ? display : "";
}

namespace {
int ignore_x_error(Display*, XErrorEvent*) { return 0; }
}  // namespace

Display* open_test_display() {
    XSetErrorHandler(ignore_x_error);
    return XOpenDisplay(test_display_name().c_str());
}

std::vector<std::uint32_t> read_pixels(Display* display, Window window, int width, int height) {
    std::vector<std::uint32_t> pixels;
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    if (image == nullptr) return pixels;
    pixels.reserve(static_cast<std::size_t>(width * height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            // Scale each channel to 8 bits through the visual's masks (16-bit screens too).
            auto channel = [pixel](unsigned long mask) {
                if (mask == 0) return 0u;
                int shift = 0;
                while (((mask >> shift) & 1) == 0) ++shift;
                const unsigned long max = mask >> shift;
                return static_cast<std::uint32_t>((((pixel & mask) >> shift) * 255 + max / 2) / max);
            };
            pixels.push_back(channel(image->red_mask) << 16 | channel(image->green_mask) << 8 |
                             channel(image->blue_mask));
        }
    }
    XDestroyImage(image);
    return pixels;
}

void send_close_request(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

}  // namespace xtest
