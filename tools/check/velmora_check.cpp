// velmora-check: watches one run of any velmora build on the current X display and tells
// whether its count came from the right picture. It finds the window, waits for the result
// caption, reads the client area back through the X server during the closing pause, and
// compares it with the frame that the count implies.
//
//   velmora-check [--precision double|single] [--wait SECONDS]   watch a run started elsewhere
//   velmora-check [--precision ...] --run PROGRAM [ARGUMENT...]   start PROGRAM and watch it
//   --rand msvcrt: the program draws msvcrt's rand() sequence (a Windows build under wine)
//   --foreign-sinf: the program's sinf is not this C library's (mingw-w64's x87 sinf): one
//                   palette step is allowed where the sum lies within 2^-17 of a half-integer
//
// One line on stdout; exit 0 "picture valid", 1 "picture INVALID", 2 "not validated".

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/check/reference_frame.hpp"

namespace {

using velmora::check::ReferenceFrame;
using velmora::check::Rgb;
using Clock = std::chrono::steady_clock;

constexpr const char* kCaption = "Plasma 10 seconds benchmark";
constexpr const char* kResultPrefix = "Plasma 10 seconds benchmark - ";
constexpr int kWidth = velmora::kSurfaceWidth;
constexpr int kHeight = velmora::kSurfaceHeight;

enum Verdict { kValid = 0, kInvalid = 1, kNotValidated = 2 };

struct Outcome {
    Verdict verdict;
    std::string line;
};

Outcome not_validated(const std::string& why) {
    return {kNotValidated, "picture not validated: " + why};
}

// X errors on the watched window (it may go away at any moment) are recorded, not fatal.
int last_x_error = 0;
int record_x_error(Display*, XErrorEvent* error) {
    last_x_error = error->error_code;
    return 0;
}

std::string window_name(Display* display, Window window) {
    // _NET_WM_NAME (UTF-8) first, then WM_NAME.
    std::string name;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 256, False,
                           XInternAtom(display, "UTF8_STRING", False), &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr && format == 8) {
        name.assign(reinterpret_cast<const char*>(data), count);
    }
    if (data != nullptr) XFree(data);
    if (!name.empty()) return name;
    char* fetched = nullptr;
    if (XFetchName(display, window, &fetched) != 0 && fetched != nullptr) name = fetched;
    if (fetched != nullptr) XFree(fetched);
    return name;
}

// A window named exactly like a velmora window at the start of its run, or its result.
std::optional<Window> find_window(Display* display, Window under, int depth) {
    const std::string name = window_name(display, under);
    if (name == kCaption) return under;
    if (depth > 3) return std::nullopt;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::optional<Window> found;
    if (XQueryTree(display, under, &root, &parent, &children, &count) != 0) {
        for (unsigned int i = 0; i < count && !found; ++i) found = find_window(display, children[i], depth + 1);
    }
    if (children != nullptr) XFree(children);
    return found;
}

std::optional<std::int64_t> result_count(const std::string& name) {
    const std::string prefix = kResultPrefix;
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    const std::string digits = name.substr(prefix.size());
    if (digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return std::stoll(digits);
}

// The top-level window that holds `window` (its window manager frame, or itself).
Window top_level_of(Display* display, Window window) {
    Window current = window;
    for (;;) {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, current, &root, &parent, &children, &count) == 0) return current;
        if (children != nullptr) XFree(children);
        if (parent == root || parent == 0) return current;
        current = parent;
    }
}

struct Rect {
    int x, y, width, height;
    bool overlaps(const Rect& other) const {
        return x < other.x + other.width && other.x < x + width && y < other.y + other.height &&
               other.y < y + height;
    }
};

// Whether a mapped window stacked above the run's top-level overlaps its client area.
bool covered_by_another_window(Display* display, Window top_level, const Rect& client) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) return false;
    bool above = false;
    bool covered = false;
    for (unsigned int i = 0; i < count && !covered; ++i) {  // bottom to top
        if (children[i] == top_level) {
            above = true;
            continue;
        }
        if (!above) continue;
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, children[i], &attributes) == 0) continue;
        if (attributes.map_state != IsViewable || attributes.c_class == InputOnly) continue;
        const Rect other{attributes.x, attributes.y, attributes.width + 2 * attributes.border_width,
                         attributes.height + 2 * attributes.border_width};
        covered = other.overlaps(client);
    }
    if (children != nullptr) XFree(children);
    return covered;
}

struct Channel {
    int shift = 0;
    int bits = 0;
};

Channel channel_of(unsigned long mask) {
    Channel channel;
    if (mask == 0) return channel;
    while (((mask >> channel.shift) & 1u) == 0) ++channel.shift;
    while (((mask >> (channel.shift + channel.bits)) & 1u) != 0) ++channel.bits;
    return channel;
}

std::string hex(const Rgb& colour) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", colour.red & 0xFF, colour.green & 0xFF, colour.blue & 0xFF);
    return text;
}

// The shown pixels against the reference. On screens of fewer than 8 bits a channel, the
// expected level is quantised the same way and may be one quantum off (rounding or
// truncating are both fair conversions).
struct Allowance {
    double within = 0;  // distance from a half-integer within which one step is allowed
    const char* why = "";
};

Outcome compare(const XImage& image, const ReferenceFrame& expected, velmora::FramePeriods periods,
                Allowance allowance) {
    const Channel red = channel_of(image.red_mask);
    const Channel green = channel_of(image.green_mask);
    const Channel blue = channel_of(image.blue_mask);
    const bool full_depth = red.bits == 8 && green.bits == 8 && blue.bits == 8;
    auto level = [](unsigned long pixel, Channel channel) {
        return static_cast<int>((pixel >> channel.shift) & ((1ul << channel.bits) - 1));
    };
    auto matches = [&](unsigned long pixel, const Rgb& want) {
        auto close = [&](Channel channel, int wanted) {
            const int got = level(pixel, channel);
            const int quantised = channel.bits >= 8 ? wanted << (channel.bits - 8) : wanted >> (8 - channel.bits);
            return full_depth ? got == quantised : std::abs(got - quantised) <= 1;
        };
        return close(red, want.red) && close(green, want.green) && close(blue, want.blue);
    };
    auto shown_rgb = [&](unsigned long pixel) {
        auto eight = [&](Channel channel) {
            const int value = level(pixel, channel);
            return channel.bits >= 8 ? value >> (channel.bits - 8) : value << (8 - channel.bits);
        };
        return Rgb{eight(red), eight(green), eight(blue)};
    };

    long differing = 0;
    long neighbouring = 0;
    std::string first;
    auto note_difference = [&](int x, int y, unsigned long pixel, const Rgb& want) {
        if (++differing == 1) {
            first = "first at (" + std::to_string(x) + ", " + std::to_string(y) + "): got " + hex(shown_rgb(pixel)) +
                    ", expected " + hex(want);
        }
    };
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const unsigned long pixel = XGetPixel(const_cast<XImage*>(&image), x, y);
            if (x == 0 || y == 0) {
                if (!matches(pixel, Rgb{})) note_difference(x, y, pixel, Rgb{});
                continue;
            }
            const Rgb want = expected.colour(x, y);
            if (matches(pixel, want)) continue;
            const int index = expected.index(x, y);
            if (expected.half_distance(x, y) <= allowance.within &&
                (matches(pixel, expected.palette_colour(index + 1)) ||
                 matches(pixel, expected.palette_colour(index - 1)))) {
                ++neighbouring;
                continue;
            }
            note_difference(x, y, pixel, want);
        }
    }
    const std::string frame = "last frame (A=" + std::to_string(static_cast<int>(periods.column_period)) +
                              ", B=" + std::to_string(static_cast<int>(periods.row_period)) + ")";
    if (differing > 0) {
        return {kInvalid, "picture INVALID: " + std::to_string(differing) + " pixels differ from the " + frame +
                              ", " + first};
    }
    constexpr long kDrawn = long{kWidth - 1} * (kHeight - 1);
    std::string line = "picture valid: " + frame + " ";
    if (neighbouring == 0) {
        line += "exact, " + std::to_string(kDrawn) + " pixels";
    } else {
        line += std::to_string(kDrawn - neighbouring) + " pixels exact, " + std::to_string(neighbouring) +
                " one palette step off next to a half-integer (" + allowance.why + ")";
    }
    if (!full_depth) {
        line += ", within the screen's " + std::to_string(red.bits) + "-" + std::to_string(green.bits) + "-" +
                std::to_string(blue.bits) + " quantisation";
    }
    return {kValid, line};
}

struct Options {
    // double: no allowance for single-precision rounding; single: the allowance; empty: from
    // the program's start-up line with --run, else the allowance.
    std::string precision;
    double wait_s = 60;
    bool msvcrt_rand = false;
    bool foreign_sinf = false;
    std::vector<std::string> program;  // --run: the program to start
};

// Follows the window from its first caption to the result and reads it back.
// What the program's start-up line said its precision is: 0 unknown, 1 double, 2 single.
std::atomic<int> announced_precision{0};

Outcome watch(Display* display, const Options& options, pid_t child, bool& child_ended, int& child_status) {
    const auto give_up = Clock::now() + std::chrono::milliseconds(static_cast<long>(options.wait_s * 1000));
    auto child_gone = [&] {
        if (child <= 0 || child_ended) return child_ended;
        if (waitpid(child, &child_status, WNOHANG) == child) child_ended = true;
        return child_ended;
    };

    // Waits for X events, at most `wait_ms`, without spinning: the run being watched must not
    // lose frames to the checker.
    auto wait_for_x = [display](int wait_ms) {
        if (XPending(display) > 0) return;
        pollfd connection{ConnectionNumber(display), POLLIN, 0};
        poll(&connection, 1, wait_ms);
    };

    // New top-level windows announce themselves on the root; each is asked for its name's
    // changes, and a slow scan of the tree catches anything missed.
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    Window window = 0;
    auto last_scan = Clock::now() - std::chrono::seconds(1);
    while (window == 0) {
        if (Clock::now() - last_scan > std::chrono::milliseconds(500)) {
            if (const auto found = find_window(display, DefaultRootWindow(display), 0)) window = *found;
            last_scan = Clock::now();
        }
        while (window == 0 && XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            Window candidate = 0;
            if (event.type == CreateNotify) {
                candidate = event.xcreatewindow.window;
                XSelectInput(display, candidate, PropertyChangeMask);
            } else if (event.type == PropertyNotify) {
                candidate = event.xproperty.window;
            }
            last_x_error = 0;
            if (candidate != 0 && window_name(display, candidate) == kCaption && last_x_error == 0) window = candidate;
        }
        if (window != 0) break;
        if (child_gone()) return not_validated("the program ended before its window appeared");
        if (Clock::now() > give_up) return not_validated("no velmora window appeared");
        wait_for_x(100);
    }
    XSelectInput(display, DefaultRootWindow(display), NoEventMask);
    XSelectInput(display, window, PropertyChangeMask | StructureNotifyMask | VisibilityChangeMask);
    // Anything visible before the selection took effect is judged by geometry below.
    int visibility = -1;
    std::optional<std::int64_t> count = result_count(window_name(display, window));
    while (!count) {
        while (!count && XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == VisibilityNotify && event.xvisibility.window == window) {
                visibility = event.xvisibility.state;
            }
            if (event.type == DestroyNotify && event.xdestroywindow.window == window) {
                return not_validated("the window was destroyed before its result");
            }
            if (event.type == PropertyNotify && event.xproperty.window == window) {
                count = result_count(window_name(display, window));
            }
        }
        if (count) break;
        if (child_gone()) return not_validated("the program ended before showing a result");
        if (Clock::now() > give_up) return not_validated("no result caption in time");
        wait_for_x(100);
    }

    // During the closing pause: the window must be wholly on screen and nothing over it.
    XWindowAttributes attributes{};
    last_x_error = 0;
    if (XGetWindowAttributes(display, window, &attributes) == 0 || last_x_error != 0) {
        return not_validated("the window went away before it could be read");
    }
    if (attributes.map_state != IsViewable) return not_validated("the window is not viewable (minimised or hidden)");
    if (attributes.width < kWidth || attributes.height < kHeight) {
        return not_validated("the client area is " + std::to_string(attributes.width) + "x" +
                             std::to_string(attributes.height) + ", smaller than 1280x720");
    }
    int x = 0;
    int y = 0;
    Window unused = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &unused);
    const Rect client{x, y, kWidth, kHeight};
    const int screen_width = DisplayWidth(display, DefaultScreen(display));
    const int screen_height = DisplayHeight(display, DefaultScreen(display));
    if (x < 0 || y < 0 || x + kWidth > screen_width || y + kHeight > screen_height) {
        return not_validated("the window is not wholly on the screen");
    }
    if (attributes.depth != 16 && attributes.depth != 24 && attributes.depth != 32) {
        return not_validated("the window is " + std::to_string(attributes.depth) + "-bit; only 16-, 24- and 32-bit "
                             "screens can be compared");
    }
    auto covered = [&] {
        return (visibility != -1 && visibility != VisibilityUnobscured) ||
               covered_by_another_window(display, top_level_of(display, window), client);
    };
    if (covered()) return not_validated("another window covers the picture");

    last_x_error = 0;
    XImage* image = XGetImage(display, window, 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
    XSync(display, False);
    if (image == nullptr || last_x_error != 0) {
        if (image != nullptr) XDestroyImage(image);
        return not_validated("the X server could not read the window back");
    }
    // Whatever happened to the window while it was read makes the reading worthless.
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == VisibilityNotify) visibility = event.xvisibility.state;
        if (event.type == DestroyNotify || event.type == UnmapNotify) visibility = VisibilityFullyObscured;
    }
    if (covered()) {
        XDestroyImage(image);
        return not_validated("another window covered the picture while it was read");
    }

    const velmora::FramePeriods periods = options.msvcrt_rand ? velmora::check::msvcrt_periods_of_frame(*count)
                                                              : velmora::check::periods_of_frame(*count);
    const ReferenceFrame expected(periods);
    const bool strict = options.precision == "double" || (options.precision.empty() && announced_precision == 1);
    Allowance allowance;
    if (!strict) {
        allowance = {1.0 / 65536, "single precision"};
    } else if (options.foreign_sinf) {
        allowance = {1.0 / 131072, "the program's sinf"};
    }
    const Outcome outcome = compare(*image, expected, periods, allowance);
    XDestroyImage(image);
    return outcome;
}

int usage() {
    std::fprintf(stderr,
                 "usage: velmora-check [--precision double|single] [--rand c|msvcrt] [--foreign-sinf] [--wait SECONDS]\n"
                 "                     [--run PROGRAM [ARGUMENT...]]\n");
    return kNotValidated;
}

// Starts the program with its stdout on a pipe; fills `out`.
pid_t start(const std::vector<std::string>& program, int& out) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        dup2(fds[1], STDOUT_FILENO);
        std::vector<char*> argv;
        for (const std::string& word : program) argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        std::fprintf(stderr, "velmora-check: cannot start %s: %s\n", argv[0], std::strerror(errno));
        _exit(127);
    }
    close(fds[1]);
    out = fds[0];
    return child;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--precision" && i + 1 < argc) {
            options.precision = argv[++i];
            if (options.precision != "double" && options.precision != "single") return usage();
        } else if (word == "--rand" && i + 1 < argc) {
            const std::string library = argv[++i];
            if (library != "msvcrt" && library != "c") return usage();
            options.msvcrt_rand = library == "msvcrt";
        } else if (word == "--foreign-sinf") {
            options.foreign_sinf = true;
        } else if (word == "--wait" && i + 1 < argc) {
            options.wait_s = std::atof(argv[++i]);
            if (options.wait_s <= 0) return usage();
        } else if (word == "--run" && i + 1 < argc) {
            options.program.assign(argv + i + 1, argv + argc);
            break;
        } else {
            return usage();
        }
    }
    XSetErrorHandler(record_x_error);
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        const char* name = std::getenv("DISPLAY");
        std::printf("picture not validated: cannot open display %s\n", name != nullptr ? name : "(DISPLAY is not set)");
        return kNotValidated;
    }

    pid_t child = -1;
    int child_out = -1;
    if (!options.program.empty()) {
        child = start(options.program, child_out);
        if (child < 0) {
            std::printf("picture not validated: cannot start %s\n", options.program[0].c_str());
            return kNotValidated;
        }
    }
    // The program's own lines pass through as they come, from a thread of their own, so the
    // verdict always comes last.
    std::thread relay;
    if (child_out >= 0) {
        relay = std::thread([child_out] {
            std::string first_line;
            std::string pending;
            char buffer[4096];
            for (;;) {
                const ssize_t got = read(child_out, buffer, sizeof buffer);
                if (got <= 0) break;
                pending.append(buffer, static_cast<std::size_t>(got));
                std::fwrite(buffer, 1, static_cast<std::size_t>(got), stdout);
                std::fflush(stdout);
                if (first_line.empty() && pending.find('\n') != std::string::npos) {
                    first_line = pending.substr(0, pending.find('\n'));
                    if (first_line.rfind("velmora: double precision", 0) == 0) announced_precision = 1;
                    if (first_line.rfind("velmora: single precision", 0) == 0) announced_precision = 2;
                }
            }
            close(child_out);
        });
    }

    bool child_ended = false;
    int child_status = 0;
    Outcome outcome = watch(display, options, child, child_ended, child_status);
    XCloseDisplay(display);
    if (child > 0) {
        if (!child_ended) waitpid(child, &child_status, 0);
        relay.join();
        if (!WIFEXITED(child_status) || WEXITSTATUS(child_status) != 0) {
            outcome = not_validated("the program ended with " +
                                    (WIFEXITED(child_status) ? "status " + std::to_string(WEXITSTATUS(child_status))
                                                             : std::string("signal ") +
                                                                   std::to_string(WTERMSIG(child_status))));
        }
    }
    std::printf("%s\n", outcome.line.c_str());
    return outcome.verdict;
}
