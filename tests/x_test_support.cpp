// Xlib helpers for the display and end-to-end tests.

#include "x_test_support.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace xtest {

// The first word of the state directory's display file wins; a missing or empty file falls through
// to $DISPLAY, and then to an empty string.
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

Display* open_test_display() { return open_display(test_display_name()); }

Display* open_display(const std::string& name) {
    // XSetErrorHandler is process-wide, so this silences X errors on every connection the test
    // process holds, not only the one opened here.
    XSetErrorHandler(ignore_x_error);
    return XOpenDisplay(name.c_str());
}

std::vector<std::uint32_t> read_pixels(Display* display, Window window, int width, int height) {
    std::vector<std::uint32_t> pixels;
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    // A failed XGetImage yields an empty vector, which callers can tell apart by its size.
    if (image == nullptr) return pixels;
    pixels.reserve(static_cast<std::size_t>(width * height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            // Scale each channel to 8 bits through the visual's masks (16-bit screens too).
            auto channel = [pixel](unsigned long mask) {
                // A visual without this channel contributes 0, which also keeps the shift loop
                // from running forever.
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
    // With NoEventMask the event goes to the window's creator, as a window manager's would. The
    // flush sends it at once, because nothing else may flush this connection.
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

pid_t x_server_pid(const std::string& state_dir) {
    std::ifstream file(state_dir + "/xvfb.pid");
    pid_t pid = 0;
    // Returns 0 when the file is missing or holds no number.
    return file >> pid ? pid : 0;
}

pid_t test_x_server_pid() {
    const char* state = std::getenv("VELMORA_TEST_X_STATE");
    return state != nullptr ? x_server_pid(state) : 0;
}

long long bytes_written_by(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/io");
    std::string name;
    long long value = 0;
    // /proc/PID/io holds "name: value" lines. Pairs are read until wchar:, and the result is -1
    // when that line never appears or the file cannot be opened.
    while (file >> name >> value) {
        if (name == "wchar:") return value;
    }
    return -1;
}

int segments_attached_by(pid_t creator, pid_t server) {
    std::ifstream file("/proc/sysvipc/shm");
    std::string line;
    std::getline(file, line);  // the column names
    int found = 0;
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        long long key = 0, id = 0, perms = 0, size = 0;
        pid_t made_by = 0, last_attached_by = 0;
        // The columns are key, shmid, perms, size, cpid and lpid. Perms is read only to step past
        // it, and each row matching both pids adds 1.
        if (fields >> key >> id >> perms >> size >> made_by >> last_attached_by) {
            found += made_by == creator && last_attached_by == server;
        }
    }
    return found;
}

}  // namespace xtest
