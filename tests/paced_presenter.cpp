// A stand-in for velmora whose frame times are known: a window captioned and built as velmora's
// (a 1280x720 top-level window with a presentation area inside) onto which it copies a picture
// every INTERVAL_MS, with a frame of STALL_MS instead every STALL_EVERY frames; after FRAMES
// frame times it shows the result caption and line, pauses and ends as velmora does. Every
// present is one copy from a server-side pixmap, all alike in cost; the last copies the true
// picture of the frame the count names (from the tests' own plasma model, made before the
// timed run), so that velmora-check judges the run as velmora's and confirms its count.
// Each present waits for the X server to have handled it (a round trip), so the server's
// handling lies between the two times taken around it on the monotonic clock; with TIMES_FILE
// it writes them there, "SENT_MS HANDLED_BY_MS" a line, what the checker's frame times are
// held against.
// Usage: paced_presenter INTERVAL_MS STALL_EVERY STALL_MS FRAMES [TIMES_FILE] (STALL_EVERY 0:
// no stall), on $DISPLAY.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "reference_plasma.hpp"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr const char* kCaption = "Plasma 10 seconds benchmark";

void set_caption(Display* display, Window window, const std::string& text) {
    XStoreName(display, window, text.c_str());
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False),
                    XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    XSync(display, False);
}

void wait_for(Display* display, Window window, int type) {
    XEvent event;
    do {
        XWindowEvent(display, window, type == MapNotify ? StructureNotifyMask : ExposureMask, &event);
    } while (event.type != type);
}

// A 0xRRGGBB colour as the visual's pixel value.
unsigned long pixel_of(const Visual* visual, int red, int green, int blue) {
    const auto place = [](unsigned long mask, int level) {
        int shift = 0;
        while (mask != 0 && (mask & 1UL) == 0) {
            mask >>= 1;
            ++shift;
        }
        return (static_cast<unsigned long>(level) & mask) << shift;
    };
    return place(visual->red_mask, red) | place(visual->green_mask, green) | place(visual->blue_mask, blue);
}

// The picture of frame `frame` of velmora's double-precision run with this C library's rand():
// frame n takes the 2n-1th and 2nth values; row 0 and column 0 stay black.
Pixmap frame_picture(Display* display, Drawable drawable, GC gc, long frame) {
    int a = 0, b = 0;
    for (long n = 1; n <= frame; ++n) {
        a = std::rand() % 16 + 20;
        b = std::rand() % 21 + 8;
    }
    const int screen = DefaultScreen(display);
    Visual* visual = DefaultVisual(display, screen);
    const int depth = DefaultDepth(display, screen);
    XImage* image = XCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, 0, nullptr, kWidth,
                                 kHeight, 32, 0);
    image->data = static_cast<char*>(std::calloc(static_cast<std::size_t>(image->bytes_per_line) * kHeight, 1));
    std::vector<unsigned long> palette;
    for (int index = 0; index < 256; ++index) {
        const reference::Rgb colour = reference::palette_colour(index);
        palette.push_back(pixel_of(visual, colour.red, colour.green, colour.blue));
    }
    for (int y = 1; y < kHeight; ++y) {
        for (int x = 1; x < kWidth; ++x) XPutPixel(image, x, y, palette[static_cast<std::size_t>(reference::pixel_index(x, y, a, b))]);
    }
    const Pixmap picture = XCreatePixmap(display, drawable, kWidth, kHeight, static_cast<unsigned>(depth));
    XPutImage(display, picture, gc, image, 0, 0, 0, 0, kWidth, kHeight);
    XDestroyImage(image);
    return picture;
}

void add_ms(timespec& at, long ms) {
    at.tv_nsec += ms * 1000000L;
    at.tv_sec += at.tv_nsec / 1000000000L;
    at.tv_nsec %= 1000000000L;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: paced_presenter INTERVAL_MS STALL_EVERY STALL_MS FRAMES [TIMES_FILE]\n");
        return 2;
    }
    const long interval_ms = std::atol(argv[1]);
    const long stall_every = std::atol(argv[2]);
    const long stall_ms = std::atol(argv[3]);
    const long frames = std::atol(argv[4]);
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "paced_presenter: XOpenDisplay failed\n");
        return 1;
    }
    const int screen = DefaultScreen(display);
    XSetWindowAttributes attributes{};
    attributes.background_pixel = BlackPixel(display, screen);
    attributes.event_mask = StructureNotifyMask;
    const Window window = XCreateWindow(display, RootWindow(display, screen), 0, 0, kWidth, kHeight, 0,
                                        CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWEventMask,
                                        &attributes);
    set_caption(display, window, kCaption);
    // velmora sets its hints and asks the window manager for its frame between naming the
    // window and mapping it, which leaves the checker time to find it unmapped and watch it
    // from its first operation; a pause and one more property change stand in for that.
    const timespec before_map{0, 200000000};
    nanosleep(&before_map, nullptr);
    XClassHint class_hint{const_cast<char*>("paced_presenter"), const_cast<char*>("PacedPresenter")};
    XSetClassHint(display, window, &class_hint);
    XMapRaised(display, window);
    wait_for(display, window, MapNotify);
    attributes.event_mask = ExposureMask;
    const Window area = XCreateWindow(display, window, 0, 0, kWidth, kHeight, 0, CopyFromParent, InputOutput,
                                      CopyFromParent, CWBackPixel | CWEventMask, &attributes);
    XGCValues values{};
    values.graphics_exposures = False;
    GC gc = XCreateGC(display, area, GCGraphicsExposures, &values);
    XMapWindow(display, area);
    wait_for(display, area, Expose);
    const Pixmap last = frame_picture(display, area, gc, frames + 1);
    const Pixmap filler = XCreatePixmap(display, area, kWidth, kHeight, static_cast<unsigned>(DefaultDepth(display, screen)));
    XSetForeground(display, gc, pixel_of(DefaultVisual(display, screen), 0x10, 0x20, 0x30));
    XFillRectangle(display, filler, gc, 0, 0, kWidth, kHeight);
    XSync(display, False);

    // Each present is one fill of the whole area; its time is set by an absolute deadline on
    // the monotonic clock, so that lateness of one present does not shift the others.
    const auto now_ms = [] {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
    };
    std::vector<std::pair<double, double>> presented_ms;  // sent, handled by
    presented_ms.reserve(static_cast<std::size_t>(frames) + 1);
    timespec at{};
    clock_gettime(CLOCK_MONOTONIC, &at);
    for (long present = 0; present <= frames; ++present) {
        if (present > 0) {
            add_ms(at, stall_every > 0 && present % stall_every == 0 ? stall_ms : interval_ms);
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0) {
            }
        }
        const double sent_ms = now_ms();
        XCopyArea(display, present == frames ? last : filler, area, gc, 0, 0, kWidth, kHeight, 0, 0);
        XSync(display, False);
        presented_ms.emplace_back(sent_ms, now_ms());
    }
    if (argc == 6) {
        std::FILE* times = std::fopen(argv[5], "w");
        if (times == nullptr) {
            std::perror("paced_presenter: fopen");
            return 1;
        }
        for (const auto& [sent_ms, handled_ms] : presented_ms) std::fprintf(times, "%.3f %.3f\n", sent_ms, handled_ms);
        std::fclose(times);
    }
    const std::string result = std::string(kCaption) + " - " + std::to_string(frames + 1);
    set_caption(display, window, result);
    std::printf("%s\n", result.c_str());
    std::fflush(stdout);
    timespec pause{2, 0};
    nanosleep(&pause, nullptr);
    XFreePixmap(display, last);
    XFreePixmap(display, filler);
    XFreeGC(display, gc);
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    return 0;
}
