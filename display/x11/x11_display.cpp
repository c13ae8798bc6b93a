// The X11 display over Xlib and MIT-SHM. The X server is the presentation hardware: frames
// are drawn straight into shared-memory images that it reads, two used in turn, so that it
// copies one frame while the next is drawn. Without usable shared memory, frames go over
// the connection.

#include "display/x11/x11_display.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "core/platform.hpp"
#include "display/x11/window_manager.hpp"

namespace velmora {
namespace {

// How long set-up may wait for the window manager and the X server before giving up.
constexpr std::int64_t kVisibleWait_ms = 5000;
// How long an image may stay with the X server before it counts as lost.
constexpr std::int64_t kCompletionWait_ms = 5000;

std::int64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// --- X errors ---------------------------------------------------------------------------
// Xlib reports protocol errors to one process-wide handler, asynchronously. While a trap is
// set (around a request whose refusal is expected, such as attaching shared memory), the
// first error is recorded; any other error ends the program with one line naming it.

struct ErrorTrap {
    bool active = false;
    int error_code = 0;
};
ErrorTrap error_trap;

std::string error_text(Display* display, int code) {
    char text[256] = "";
    XGetErrorText(display, code, text, sizeof text);
    return text;
}

void write_line_and_exit(const std::string& line) {
    const std::string text = "velmora: " + line + "\n";
    const ssize_t written = write(STDERR_FILENO, text.data(), text.size());
    (void)written;
    _exit(1);
}

int on_x_error(Display* display, XErrorEvent* error) {
    if (error_trap.active) {
        if (error_trap.error_code == 0) error_trap.error_code = error->error_code;
        return 0;
    }
    char request[256] = "";
    const std::string number = std::to_string(error->request_code);
    XGetErrorDatabaseText(display, "XRequest", number.c_str(), number.c_str(), request, sizeof request);
    // Exiting here runs no destructors; the shared memory is already marked for removal.
    write_line_and_exit("the X server refused " + std::string(request) + " (request " + number + "." +
                        std::to_string(error->minor_code) + "): " + error_text(display, error->error_code));
    return 0;
}

// Xlib calls this when the connection breaks and exits if it returns. Nothing that talks to X
// may run afterwards, so no destructors: write the line and leave.
int on_connection_lost(Display* display) {
    const int error = errno;
    // A server that went away leaves errno at EAGAIN from the last non-blocking read.
    write_line_and_exit(std::string("lost the connection to the X server ") + DisplayString(display) +
                        (error != 0 && error != EAGAIN ? std::string(": ") + std::strerror(error)
                                                       : std::string(": the server closed the connection")));
    return 0;
}

// --- pixel layouts ----------------------------------------------------------------------

// One channel of the screen's pixel format: where it lies and how many bits it has.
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

bool host_is_little_endian() {
    const std::uint16_t probe = 1;
    std::uint8_t first = 0;
    std::memcpy(&first, &probe, 1);
    return first == 1;
}

}  // namespace

// An image the X server can draw into the presentation area: in shared memory when the
// server can attach it, else in our memory and sent over the connection.
struct SharedImage {
    XImage* image = nullptr;
    XShmSegmentInfo segment{};      // shmid -1 when the image is not shared
    std::vector<std::uint8_t> own;  // the pixels when not shared
    bool attached = false;          // the X server holds the segment
    int puts_in_flight = 0;         // shared puts whose ShmCompletion has not arrived yet
};

struct X11Display::State {
    Display* display = nullptr;
    int screen = 0;
    Visual* visual = nullptr;
    int depth = 0;
    int bytes_per_pixel = 0;  // of the screen's images: 2 or 4
    // The screen takes the surface's own pixel words (blue in bits 0-7, green 8-15, red
    // 16-23, 32 bits, host order), so frames go to it without conversion.
    bool direct_layout = false;
    Channel red, green, blue;     // the screen's channels, for conversion
    bool image_msb_first = false;  // byte order of the screen's images
    bool server_has_shm = false;
    int completion_event = 0;  // event type of ShmCompletion
    bool render_service_ready = false;

    Atom wm_protocols = None;
    Atom wm_delete_window = None;
    Atom net_wm_name = None;
    Atom utf8_string = None;

    Window window = 0;  // the main window (window 0)
    Window area = 0;    // the presentation area: a child covering the client area
    GC gc = nullptr;

    FrameTransport transport = FrameTransport::none;
    std::array<SharedImage, 2> images;
    int image_count = 0;  // 2 when shared (used in turn), 1 when sent over the connection
    // Without the direct layout the surface is plain 32-bit memory, converted when copied.
    std::vector<std::uint32_t> converted_surface;
    int drawing_image = -1;  // the image open for drawing, -1 when none is
    bool drawing_open = false;
    int drawn_image = -1;  // the image holding the surface's last drawing
    int back_image = -1;   // the image copied to the screen last: the back buffer
    int shown_image = -1;  // the image presented last

    bool clock_started = false;
    std::int64_t clock_origin_ns = 0;
    PresentationStats stats;

    int other(int image) const { return image < 0 ? 0 : (image + 1) % image_count; }

    [[noreturn]] void fail(const std::string& what) const { throw DisplayError(what); }

    // Waits until the server has read every earlier put of the image, taking only their
    // completion events from the queue.
    void wait_for_puts(SharedImage& image) {
        if (image.puts_in_flight == 0) return;
        const std::int64_t started_ns = monotonic_ns();
        bool waited = false;
        const ShmSeg segment = image.segment.shmseg;
        auto completes_image = [this, segment](const XEvent& event) {
            return is_completion(event) && reinterpret_cast<const XShmCompletionEvent&>(event).shmseg == segment;
        };
        while (image.puts_in_flight > 0) {
            XEvent event;
            if (!wait_for_event(event, 0, completes_image)) {
                waited = true;
                const std::int64_t left_ms = kCompletionWait_ms - (monotonic_ns() - started_ns) / 1'000'000;
                if (!wait_for_event(event, left_ms, completes_image)) {
                    fail("XShmPutImage: the X server did not finish reading a frame within 5 s");
                }
            }
            --image.puts_in_flight;
        }
        if (waited) {
            ++stats.completion_waits;
            stats.completion_wait_ns += monotonic_ns() - started_ns;
        }
    }

    bool is_completion(const XEvent& event) const {
        return server_has_shm && completion_event != 0 && event.type == completion_event;
    }

    void note_completion(const XEvent& event) {
        const auto& completion = reinterpret_cast<const XShmCompletionEvent&>(event);
        for (int i = 0; i < image_count; ++i) {
            if (images[static_cast<std::size_t>(i)].segment.shmseg == completion.shmseg &&
                images[static_cast<std::size_t>(i)].puts_in_flight > 0) {
                --images[static_cast<std::size_t>(i)].puts_in_flight;
            }
        }
    }

    // Hands an image to the X server for the presentation area.
    void put(int index) {
        SharedImage& image = images[static_cast<std::size_t>(index)];
        if (transport == FrameTransport::shared_memory) {
            // send_event: the server reports when it has finished reading the memory.
            XShmPutImage(display, area, gc, image.image, 0, 0, 0, 0, kSurfaceWidth, kSurfaceHeight, True);
            ++image.puts_in_flight;
        } else {
            // The pixels are in the request, so the memory is free again when this returns.
            XPutImage(display, area, gc, image.image, 0, 0, 0, 0, kSurfaceWidth, kSurfaceHeight);
        }
        ++stats.puts;
        XFlush(display);
    }

    // Waits, at most `wait_ms`, for the first event that `wanted` accepts, leaving all others
    // in the queue. False when none came in time.
    template <typename Wanted>
    bool wait_for_event(XEvent& event, std::int64_t wait_ms, Wanted wanted) {
        const std::int64_t deadline_ns = monotonic_ns() + wait_ms * 1'000'000;
        auto predicate = [](Display*, XEvent* candidate, XPointer argument) -> Bool {
            return static_cast<Bool>((*reinterpret_cast<Wanted*>(argument))(*candidate));
        };
        for (;;) {
            if (XCheckIfEvent(display, &event, predicate, reinterpret_cast<XPointer>(&wanted)) != 0) return true;
            const std::int64_t left_ms = (deadline_ns - monotonic_ns()) / 1'000'000;
            if (left_ms <= 0) return false;
            pollfd connection{ConnectionNumber(display), POLLIN, 0};
            poll(&connection, 1, static_cast<int>(left_ms));
        }
    }

    void dispatch(const XEvent& event) {
        if (event.type == Expose && event.xexpose.window == area && event.xexpose.count == 0) repaint();
        // A close request (WM_DELETE_WINDOW) is taken and ignored: the window stays.
    }

    // The window system lost part of the presentation area: show the last frame again,
    // never an image that is open for drawing. Before the first frame the area's black
    // background is the picture.
    void repaint() {
        if (shown_image < 0 || (drawing_open && drawing_image == shown_image)) return;
        put(shown_image);
    }

    void create_images() {
        const auto bytes = static_cast<std::size_t>(kSurfaceWidth) * kSurfaceHeight *
                           static_cast<std::size_t>(bytes_per_pixel);
        transport = FrameTransport::connection_no_mit_shm;
        if (server_has_shm) transport = create_shared_images(bytes) ? FrameTransport::shared_memory
                                                                    : FrameTransport::connection_refused;
        if (transport != FrameTransport::shared_memory) {
            image_count = 1;
            SharedImage& image = images[0];
            image.own.assign(bytes, 0);
            image.segment.shmid = -1;
            image.image = XCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, 0,
                                       reinterpret_cast<char*>(image.own.data()), kSurfaceWidth, kSurfaceHeight,
                                       bytes_per_pixel * 8, 0);
            if (image.image == nullptr) fail("XCreateImage failed for a 1280x720 image");
        }
        if (!direct_layout) converted_surface.assign(static_cast<std::size_t>(kSurfaceWidth) * kSurfaceHeight, 0);
    }

    // Two images in shared memory, attached by the X server. False, with nothing left
    // behind, when the server cannot attach them (another IPC namespace, a remote server).
    bool create_shared_images(std::size_t bytes) {
        for (int i = 0; i < 2; ++i) {
            SharedImage& image = images[static_cast<std::size_t>(i)];
            image.segment.shmid = -1;
            image.image = XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr,
                                          &image.segment, kSurfaceWidth, kSurfaceHeight);
            if (image.image == nullptr) fail("XShmCreateImage failed for a 1280x720 image");
            const auto size = static_cast<std::size_t>(image.image->bytes_per_line) * kSurfaceHeight;
            if (size < bytes) fail("XShmCreateImage gave a smaller image than 1280x720");
            image.segment.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
            if (image.segment.shmid < 0) fail(std::string("shmget failed: ") + std::strerror(errno));
            void* address = shmat(image.segment.shmid, nullptr, 0);
            if (reinterpret_cast<std::intptr_t>(address) == -1) {  // shmat's (void*)-1
                const int error = errno;
                release_image(image);
                fail(std::string("shmat failed: ") + std::strerror(error));
            }
            image.segment.shmaddr = image.image->data = static_cast<char*>(address);
            image.segment.readOnly = False;  // new segments are zero-filled: black
            error_trap = {true, 0};
            const Status attached = XShmAttach(display, &image.segment);
            XSync(display, False);
            const int refused = error_trap.error_code;
            error_trap = {};
            image.attached = attached != 0 && refused == 0;
            // Both sides hold the segment now (or the server never will): once both have
            // detached it goes away by itself, even if either is killed.
            shmctl(image.segment.shmid, IPC_RMID, nullptr);
            if (attached == 0 || refused != 0) {
                shm_refusal = refused != 0 ? error_text(display, refused) : "XShmAttach failed";
                for (SharedImage& each : images) release_image(each);
                return false;
            }
            image_count = i + 1;
        }
        return true;
    }

    void release_image(SharedImage& image) {
        if (image.image != nullptr) {
            if (image.attached) XShmDetach(display, &image.segment);
            image.image->data = nullptr;  // not Xlib's to free
            XDestroyImage(image.image);
            image.image = nullptr;
        }
        if (image.segment.shmaddr != nullptr) shmdt(image.segment.shmaddr);
        if (image.segment.shmid >= 0) shmctl(image.segment.shmid, IPC_RMID, nullptr);
        image.segment = {};
        image.segment.shmid = -1;
        image.own.clear();
        image.own.shrink_to_fit();
        image.attached = false;
        image.puts_in_flight = 0;
    }

    // The surface's 32-bit pixels in the screen's format, into the image.
    void convert_into(SharedImage& image) const {
        const XImage& target = *image.image;
        for (int y = 0; y < kSurfaceHeight; ++y) {
            const std::uint32_t* source = converted_surface.data() + static_cast<std::ptrdiff_t>(y) * kSurfaceWidth;
            auto* row = reinterpret_cast<std::uint8_t*>(target.data) +
                        static_cast<std::ptrdiff_t>(y) * target.bytes_per_line;
            for (int x = 0; x < kSurfaceWidth; ++x) {
                const std::uint32_t word = source[x];
                const std::uint32_t value = scaled(word >> 16, red) | scaled(word >> 8, green) | scaled(word, blue);
                std::uint8_t* out = row + static_cast<std::ptrdiff_t>(x) * bytes_per_pixel;
                for (int b = 0; b < bytes_per_pixel; ++b) {
                    const int shift = image_msb_first ? 8 * (bytes_per_pixel - 1 - b) : 8 * b;
                    out[b] = static_cast<std::uint8_t>(value >> shift);
                }
            }
        }
    }

    static std::uint32_t scaled(std::uint32_t level, Channel channel) {
        level &= 0xFFu;
        const std::uint32_t bits = channel.bits >= 8 ? level << (channel.bits - 8) : level >> (8 - channel.bits);
        return bits << channel.shift;
    }

    std::string shm_refusal;  // X's reason when the server could not attach our memory
};

X11Display::X11Display() : state_(std::make_unique<State>()) {}

X11Display::~X11Display() {
    release_display();
    release_services();
}

void X11Display::init_services() {
    State& s = *state_;
    if (s.display != nullptr) return;
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') throw DisplayError("XOpenDisplay failed: DISPLAY is not set");
    s.display = XOpenDisplay(nullptr);
    if (s.display == nullptr) throw DisplayError(std::string("XOpenDisplay failed: cannot open display ") + name);
    XSetErrorHandler(on_x_error);
    XSetIOErrorHandler(on_connection_lost);
    // A write to the socket of an X server that died would raise SIGPIPE and end the process
    // without a word; ignored, the write fails and the lost connection is reported instead.
    std::signal(SIGPIPE, SIG_IGN);
    s.screen = DefaultScreen(s.display);
    s.wm_protocols = XInternAtom(s.display, "WM_PROTOCOLS", False);
    s.wm_delete_window = XInternAtom(s.display, "WM_DELETE_WINDOW", False);
    s.net_wm_name = XInternAtom(s.display, "_NET_WM_NAME", False);
    s.utf8_string = XInternAtom(s.display, "UTF8_STRING", False);
}

void X11Display::init_render_screen() {
    State& s = *state_;
    if (s.render_service_ready) return;
    if (s.display == nullptr) throw DisplayError("init_render_screen: no X display");
    // The screen's own format must be 16-bit (5-5-5 or 5-6-5) or 32-bit (8-8-8) colour.
    XVisualInfo wanted{};
    wanted.visualid = XVisualIDFromVisual(DefaultVisual(s.display, s.screen));
    int count = 0;
    XVisualInfo* info = XGetVisualInfo(s.display, VisualIDMask, &wanted, &count);
    if (info == nullptr || count < 1) throw DisplayError("XGetVisualInfo found no default visual");
    const XVisualInfo visual = info[0];
    XFree(info);
    int bits_per_pixel = 0;
    int formats = 0;
    XPixmapFormatValues* format = XListPixmapFormats(s.display, &formats);
    for (int i = 0; i < formats; ++i) {
        if (format[i].depth == visual.depth) bits_per_pixel = format[i].bits_per_pixel;
    }
    if (format != nullptr) XFree(format);
    s.red = channel_of(visual.red_mask);
    s.green = channel_of(visual.green_mask);
    s.blue = channel_of(visual.blue_mask);
    const bool true_colour = visual.c_class == TrueColor;
    const bool sixteen = bits_per_pixel == 16 && s.green.bits >= 5 && s.red.bits == 5 && s.blue.bits == 5;
    const bool thirty_two = bits_per_pixel == 32 && s.red.bits == 8 && s.green.bits == 8 && s.blue.bits == 8;
    if (!true_colour || !(sixteen || thirty_two)) {
        static const char* const kClassNames[] = {"StaticGray", "GrayScale", "StaticColor",
                                                  "PseudoColor", "TrueColor", "DirectColor"};
        const char* class_name = visual.c_class >= 0 && visual.c_class < 6 ? kClassNames[visual.c_class] : "?";
        throw DisplayError("no usable colour mode: the screen is " + std::to_string(visual.depth) + "-bit " +
                           class_name + ", not 16-bit or 32-bit TrueColor");
    }
    s.visual = visual.visual;
    s.depth = visual.depth;
    s.bytes_per_pixel = bits_per_pixel / 8;
    s.image_msb_first = ImageByteOrder(s.display) == MSBFirst;
    s.direct_layout = thirty_two && s.red.shift == 16 && s.green.shift == 8 && s.blue.shift == 0 &&
                      s.image_msb_first != host_is_little_endian();
    s.server_has_shm = XShmQueryExtension(s.display) != 0;
    if (s.server_has_shm) s.completion_event = XShmGetEventBase(s.display) + ShmCompletion;
    s.render_service_ready = true;
}

void X11Display::open_main_window(std::string_view caption) {
    State& s = *state_;
    if (!s.render_service_ready) throw DisplayError("open_main_window: the display is not initialised");
    Display* d = s.display;
    const Window root = RootWindow(d, s.screen);
    XSetWindowAttributes attributes{};
    attributes.background_pixel = BlackPixel(d, s.screen);
    attributes.border_pixel = BlackPixel(d, s.screen);
    attributes.event_mask = StructureNotifyMask;
    s.window = XCreateWindow(d, root, 0, 0, kSurfaceWidth, kSurfaceHeight, 0, s.depth, InputOutput, s.visual,
                             CWBackPixel | CWBorderPixel | CWEventMask, &attributes);
    if (s.window == 0) throw DisplayError("XCreateWindow failed for the main window");
    set_window_caption(caption);
    XClassHint class_hint{const_cast<char*>("velmora"), const_cast<char*>("Velmora")};
    XSetClassHint(d, s.window, &class_hint);
    XWMHints wm_hints{};
    wm_hints.flags = InputHint | StateHint;
    wm_hints.input = True;
    wm_hints.initial_state = NormalState;
    XSetWMHints(d, s.window, &wm_hints);
    // With WM_DELETE_WINDOW a close request arrives as a message, which is ignored; without
    // it the window manager would kill the connection.
    XSetWMProtocols(d, s.window, &s.wm_delete_window, 1);

    x11::set_fixed_frame_hints(d, s.window, kSurfaceWidth, kSurfaceHeight, {});
    const x11::FrameExtents frame = x11::request_frame_extents(d, s.window);
    const x11::Point origin =
        x11::centred_frame_origin(DisplayWidth(d, s.screen), DisplayHeight(d, s.screen),
                                  kSurfaceWidth + frame.left + frame.right, kSurfaceHeight + frame.top + frame.bottom);
    x11::set_fixed_frame_hints(d, s.window, kSurfaceWidth, kSurfaceHeight, origin);
    XMoveWindow(d, s.window, origin.x, origin.y);
    XMapRaised(d, s.window);
    XEvent mapped;
    const Window window = s.window;
    if (!s.wait_for_event(mapped, kVisibleWait_ms, [window](const XEvent& event) {
            return event.type == MapNotify && event.xmap.window == window;
        })) {
        throw DisplayError("XMapRaised: the main window was not mapped within 5 s");
    }
    x11::request_activation(d, s.window);
    XFlush(d);
}

WindowHandle X11Display::main_window_handle() const {
    return {state_->window};
}

void X11Display::open_render_screen(WindowHandle handle) {
    State& s = *state_;
    if (handle.window == 0) throw DisplayError("open_render_screen: no window");
    Display* d = s.display;
    XSetWindowAttributes attributes{};
    attributes.background_pixel = BlackPixel(d, s.screen);  // the cleared back buffer
    attributes.event_mask = ExposureMask;
    // A larger main window neither moves nor scales the area: it stays 1280x720 at (0, 0).
    attributes.bit_gravity = NorthWestGravity;
    attributes.win_gravity = NorthWestGravity;
    s.area = XCreateWindow(d, handle.window, 0, 0, kSurfaceWidth, kSurfaceHeight, 0, s.depth, InputOutput,
                           s.visual, CWBackPixel | CWEventMask | CWBitGravity | CWWinGravity, &attributes);
    if (s.area == 0) throw DisplayError("XCreateWindow failed for the presentation area");
    XGCValues values{};
    values.graphics_exposures = False;
    s.gc = XCreateGC(d, s.area, GCGraphicsExposures, &values);
    if (s.gc == nullptr) throw DisplayError("XCreateGC failed for the presentation area");
    XMapWindow(d, s.area);
    // The area is on screen once the server asks it to paint: only then is the window
    // mapped, framed and placed wherever there is a window manager.
    XEvent exposed;
    const Window area = s.area;
    if (!s.wait_for_event(exposed, kVisibleWait_ms, [area](const XEvent& event) {
            return event.type == Expose && event.xexpose.window == area;
        })) {
        throw DisplayError("XMapWindow: the window did not become visible within 5 s");
    }
    s.dispatch(exposed);
}

void X11Display::create_surface() {
    State& s = *state_;
    if (s.area == 0) throw DisplayError("create_surface: no render screen");
    if (s.image_count > 0) return;
    s.create_images();
}

DrawingRecord X11Display::begin_surface_drawing() {
    State& s = *state_;
    if (s.image_count == 0) throw DisplayError("begin_surface_drawing: no surface");
    s.drawing_open = true;
    if (!s.direct_layout) {
        s.drawing_image = -1;
        return {reinterpret_cast<std::uint8_t*>(s.converted_surface.data()),
                std::int64_t{kSurfaceWidth} * kSurfaceBytesPerPixel};
    }
    // Draw into the image that is not on the back buffer, once the server has read it.
    s.drawing_image = s.other(s.back_image);
    SharedImage& image = s.images[static_cast<std::size_t>(s.drawing_image)];
    s.wait_for_puts(image);
    return {reinterpret_cast<std::uint8_t*>(image.image->data), std::int64_t{image.image->bytes_per_line}};
}

void X11Display::end_drawing() {
    State& s = *state_;
    if (!s.drawing_open) return;
    if (s.direct_layout) s.drawn_image = s.drawing_image;
    s.drawing_open = false;
    s.drawing_image = -1;
}

void X11Display::copy_surface_to_screen() {
    State& s = *state_;
    if (s.image_count == 0 || s.drawing_open) return;
    if (s.direct_layout) {
        // The surface is the image drawn last: it becomes the back buffer as it is.
        if (s.drawn_image >= 0) s.back_image = s.drawn_image;
        return;
    }
    const int target = s.other(s.shown_image);
    SharedImage& image = s.images[static_cast<std::size_t>(target)];
    s.wait_for_puts(image);
    s.convert_into(image);
    s.back_image = target;
}

void X11Display::present_screen() {
    State& s = *state_;
    if (s.back_image < 0) return;
    // At most one frame in flight: the other image has reached the window before this one goes.
    if (s.image_count == 2) s.wait_for_puts(s.images[static_cast<std::size_t>(s.other(s.back_image))]);
    s.put(s.back_image);
    s.shown_image = s.back_image;
}

std::int64_t X11Display::poll_window_event() {
    State& s = *state_;
    if (s.display == nullptr) return 0;
    while (XEventsQueued(s.display, QueuedAfterReading) > 0) {
        XEvent event;
        XNextEvent(s.display, &event);
        // Completions belong to the presentation, not to the window: they are not events.
        if (s.is_completion(event)) {
            s.note_completion(event);
            continue;
        }
        s.dispatch(event);
        return event.type;
    }
    return 0;
}

std::int64_t X11Display::milliseconds_now() {
    State& s = *state_;
    const std::int64_t now_ns = monotonic_ns();
    if (!s.clock_started) {
        s.clock_started = true;
        s.clock_origin_ns = now_ns;
    }
    return (now_ns - s.clock_origin_ns) / 1'000'000;
}

void X11Display::set_window_caption(std::string_view caption) {
    State& s = *state_;
    if (s.window == 0) return;
    // The caption reports the frames shown, so the last of them reaches the window first.
    for (int i = 0; i < s.image_count; ++i) s.wait_for_puts(s.images[static_cast<std::size_t>(i)]);
    const std::string text(caption);
    XStoreName(s.display, s.window, text.c_str());
    XChangeProperty(s.display, s.window, s.net_wm_name, s.utf8_string, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    // Processed by the server before this returns; no event is taken.
    XSync(s.display, False);
}

void X11Display::pause_ms(std::int64_t duration_ms) {
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    const std::int64_t end_ns = std::int64_t{until.tv_sec} * 1'000'000'000 + until.tv_nsec + duration_ms * 1'000'000;
    until.tv_sec = static_cast<time_t>(end_ns / 1'000'000'000);
    until.tv_nsec = static_cast<long>(end_ns % 1'000'000'000);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

void X11Display::release_display() {
    State& s = *state_;
    end_drawing();
    if (s.display == nullptr) return;
    for (SharedImage& image : s.images) s.release_image(image);
    s.image_count = 0;
    s.converted_surface = {};
    s.drawn_image = s.back_image = s.shown_image = -1;
    s.transport = FrameTransport::none;
    if (s.gc != nullptr) XFreeGC(s.display, s.gc);
    s.gc = nullptr;
    if (s.area != 0) XDestroyWindow(s.display, s.area);
    s.area = 0;
    s.render_service_ready = false;
    if (s.window != 0) XDestroyWindow(s.display, s.window);
    s.window = 0;
    XSync(s.display, False);
}

void X11Display::release_services() {
    State& s = *state_;
    if (s.display == nullptr) return;
    XCloseDisplay(s.display);
    s.display = nullptr;
}

FrameTransport X11Display::frame_transport() const {
    return state_->transport;
}

const PresentationStats& X11Display::presentation_stats() const {
    return state_->stats;
}

std::string X11Display::presentation_description() const {
    const State& s = *state_;
    std::string text = "X11 display ";
    text += s.display != nullptr ? DisplayString(s.display) : "?";
    text += " (depth " + std::to_string(s.depth);
    if (!s.direct_layout) text += ", frames converted to its " + std::to_string(s.bytes_per_pixel * 8) + "-bit pixels";
    text += "), presented by the X server ";
    switch (s.transport) {
    case FrameTransport::shared_memory:
        text += "through shared memory (2 images)";
        break;
    case FrameTransport::connection_no_mit_shm:
        text += "over the connection (no shared memory: MIT-SHM missing)";
        break;
    case FrameTransport::connection_refused:
        text += "over the connection (no shared memory: attach refused, " + s.shm_refusal + ")";
        break;
    case FrameTransport::none:
        text += "(no surface yet)";
        break;
    }
    return text;
}

static_assert(BenchmarkPlatform<X11Display>);

}  // namespace velmora
