// The X11 display as the run sees it: the seam's calls, each handed to the part that owns
// it (connection, pixel format, window, event queue, image pair), plus the clock and sleep.

#include "display/x11/x11_display.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <algorithm>
#include <poll.h>

#include <optional>
#include <utility>

#include "core/clock.hpp"
#include "core/platform.hpp"
#include "display/x11/connection.hpp"
#include "display/x11/event_queue.hpp"
#include "display/x11/image_pair.hpp"
#include "display/x11/main_window.hpp"
#include "display/x11/pixel_format.hpp"

// VELMORA_TEST_FAULT_* are set only by deliberately wrong builds that the checker's tests
// must catch (tests/CMakeLists.txt); no real build defines them.
#if defined(VELMORA_TEST_FAULT_FORKED_DRAWER)
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#elif defined(VELMORA_TEST_FAULT_PLATFORM_NAMED_THREAD)
#include <pthread.h>

#include <semaphore>
#include <thread>
#endif

namespace velmora {
namespace {

#if defined(VELMORA_TEST_FAULT_FORKED_DRAWER) || defined(VELMORA_TEST_FAULT_PLATFORM_NAMED_THREAD)
struct HelperJob {
    DrawingRecord drawing;
    FramePeriods periods;
};
#endif

#if defined(VELMORA_TEST_FAULT_FORKED_DRAWER)
// A child process that draws each job it reads from one pipe and answers on another. The
// images' shared memory stays attached across fork, so its drawing lands in this process's
// images; it touches nothing of the X connection. Closing the job pipe ends it.
class Helper {
public:
    explicit Helper(const X11Display::HelperDrawing& draw) {
        int jobs[2];
        int answers[2];
        if (pipe(jobs) != 0 || pipe(answers) != 0) throw DisplayError(std::string("pipe failed: ") + std::strerror(errno));
        child_ = fork();
        if (child_ < 0) throw DisplayError(std::string("fork failed: ") + std::strerror(errno));
        if (child_ == 0) {
            close(jobs[1]);
            close(answers[0]);
            HelperJob job;
            const char done = 1;
            while (read(jobs[0], &job, sizeof job) == static_cast<ssize_t>(sizeof job)) {
                draw(job.drawing, job.periods);
                if (write(answers[1], &done, 1) != 1) break;
            }
            _exit(0);
        }
        close(jobs[0]);
        close(answers[1]);
        jobs_ = jobs[1];
        answers_ = answers[0];
    }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;
    ~Helper() {
        close(jobs_);
        close(answers_);
        waitpid(child_, nullptr, 0);
    }

    void hand(const HelperJob& job) {
        if (write(jobs_, &job, sizeof job) != static_cast<ssize_t>(sizeof job)) {
            throw DisplayError(std::string("write to the drawing child failed: ") + std::strerror(errno));
        }
    }
    void wait() {
        char done = 0;
        if (read(answers_, &done, 1) != 1) throw DisplayError("read from the drawing child failed: it has ended");
    }

private:
    pid_t child_ = -1;
    int jobs_ = -1;
    int answers_ = -1;
};
#elif defined(VELMORA_TEST_FAULT_PLATFORM_NAMED_THREAD)
// A thread that names itself like one of the graphics driver's and draws each job it is
// handed, until the helper goes.
class Helper {
public:
    explicit Helper(X11Display::HelperDrawing draw) : draw_(std::move(draw)), thread_([this] { run(); }) {}
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;
    ~Helper() {
        stop_ = true;
        start_.release();
        thread_.join();
    }

    void hand(const HelperJob& job) {
        job_ = job;
        start_.release();
    }
    void wait() { done_.acquire(); }

private:
    void run() {
        pthread_setname_np(pthread_self(), "llvmpipe-0");
        for (start_.acquire(); !stop_; start_.acquire()) {
            draw_(job_.drawing, job_.periods);
            done_.release();
        }
    }

    X11Display::HelperDrawing draw_;
    HelperJob job_{};
    bool stop_ = false;  // handed over by start_, like the job
    std::binary_semaphore start_{0};
    std::binary_semaphore done_{0};
    std::thread thread_;  // last: it runs once the rest exists
};
#endif

// How long the release may first spend reading another program's backlog, and the quiet
// that ends it.
constexpr std::int64_t kReadBeforeRoundTrip_ms = 5000;
constexpr std::int64_t kQuietBeforeRoundTrip_ms = 20;
// How long one poll may spend reading what arrived.
constexpr std::int64_t kReadPerPoll_ms = 20;

// The default visual's format, or an error naming what the screen is instead.
x11::ScreenFormat usable_screen_format(Display* display, int screen) {
    XVisualInfo wanted{};
    wanted.visualid = XVisualIDFromVisual(DefaultVisual(display, screen));
    int count = 0;
    XVisualInfo* info = XGetVisualInfo(display, VisualIDMask, &wanted, &count);
    if (info == nullptr || count < 1) throw DisplayError("XGetVisualInfo found no default visual");
    const XVisualInfo visual = info[0];
    XFree(info);
    x11::VisualLayout layout;
    int formats = 0;
    XPixmapFormatValues* format = XListPixmapFormats(display, &formats);
    for (int i = 0; i < formats; ++i) {
        if (format[i].depth == visual.depth) layout.bits_per_pixel = format[i].bits_per_pixel;
    }
    if (format != nullptr) XFree(format);
    layout.true_colour = visual.c_class == TrueColor;
    layout.red_mask = visual.red_mask;
    layout.green_mask = visual.green_mask;
    layout.blue_mask = visual.blue_mask;
    layout.image_msb_first = ImageByteOrder(display) == MSBFirst;
    const std::optional<x11::PixelFormat> pixels = x11::usable_pixel_format(layout, x11::host_is_little_endian());
    if (!pixels.has_value()) {
        static const char* const kClassNames[] = {"StaticGray", "GrayScale", "StaticColor",
                                                  "PseudoColor", "TrueColor", "DirectColor"};
        const char* class_name = visual.c_class >= 0 && visual.c_class < 6 ? kClassNames[visual.c_class] : "?";
        throw DisplayError("no usable colour mode: the screen is " + std::to_string(visual.depth) + "-bit " +
                           class_name + ", not 16-bit or 32-bit TrueColor");
    }
    return {visual.visual, visual.depth, *pixels};
}

}  // namespace

// One member per concern, each present from its set-up to its release.
struct X11Display::State {
    std::optional<x11::Connection> connection;
    std::optional<x11::ScreenFormat> format;  // known once the render service is ready
    bool server_has_shm = false;
    std::optional<x11::EventQueue> events;
    std::optional<x11::MainWindow> window;
    std::optional<x11::ImagePair> unplaced_images;  // made with the window, until the surface is
    std::optional<x11::ImagePair> images;
    PresentationStats idle_stats;  // what presentation_stats() shows without images
    MillisecondClock clock;
#if defined(VELMORA_TEST_FAULT_FORKED_DRAWER) || defined(VELMORA_TEST_FAULT_PLATFORM_NAMED_THREAD)
    std::optional<Helper> helper;  // last: it goes first
#endif

    Display* display() const { return connection->display(); }
};

X11Display::X11Display() : state_(std::make_unique<State>()) {}

X11Display::~X11Display() {
    release_display();
    release_services();
}

void X11Display::init_services() {
    State& s = *state_;
    if (s.connection.has_value()) return;
    s.connection.emplace();
}

void X11Display::init_render_screen() {
    State& s = *state_;
    if (s.format.has_value()) return;
    if (!s.connection.has_value()) throw DisplayError("init_render_screen: no X display");
    Display* d = s.display();
    s.format = usable_screen_format(d, s.connection->screen());
    s.server_has_shm = XShmQueryExtension(d) != 0;
    s.events.emplace(d, s.server_has_shm ? XShmGetEventBase(d) + ShmCompletion : 0);
}

void X11Display::open_main_window(std::string_view caption) {
    State& s = *state_;
    if (!s.format.has_value()) throw DisplayError("open_main_window: the display is not initialised");
    // Before the window exists: once another program can find it, it can flood the
    // connection, and attaching the images takes round trips over it.
    if (!s.images.has_value() && !s.unplaced_images.has_value()) {
        s.unplaced_images.emplace(s.display(), *s.format, s.server_has_shm);
    }
    s.window.emplace(s.display(), s.connection->quiet_display(), s.connection->screen(), *s.format, caption);
}

WindowHandle X11Display::main_window_handle() const {
    return {state_->window.has_value() ? state_->window->window() : 0};
}

void X11Display::open_render_screen(WindowHandle handle) {
    State& s = *state_;
    if (handle.window == 0 || !s.window.has_value()) throw DisplayError("open_render_screen: no window");
    s.window->open_presentation_area(handle.window, *s.events);
}

void X11Display::create_surface() {
    State& s = *state_;
    if (!s.window.has_value() || s.window->area() == 0) throw DisplayError("create_surface: no render screen");
    if (s.images.has_value()) return;
    // Made and attached with the window; now they have somewhere to go.
    s.images.emplace(std::move(s.unplaced_images.value()));
    s.unplaced_images.reset();
    s.images->present_into(s.window->area(), s.window->gc());
}

DrawingRecord X11Display::begin_surface_drawing() {
    State& s = *state_;
    if (!s.images.has_value()) throw DisplayError("begin_surface_drawing: no surface");
    return s.images->begin_drawing(*s.events);
}

void X11Display::end_drawing() {
    State& s = *state_;
    if (s.images.has_value()) s.images->end_drawing();
}

void X11Display::copy_surface_to_screen() {
    State& s = *state_;
    if (s.images.has_value()) s.images->copy_to_back_buffer(*s.events);
}

void X11Display::present_screen() {
    State& s = *state_;
    if (s.images.has_value()) s.images->present(*s.events);
}

WindowEvent X11Display::poll_window_event() {
    State& s = *state_;
    if (!s.events.has_value()) return WindowEvent::none;
    Display* d = s.display();
    // Xlib reads one buffer's worth at a time; everything the server holds for us is read
    // (into the bounded queue) so that a flood is not kept in the server until a round trip
    // has to take it all at once.
    x11::read_until_quiet(d, 0, kReadPerPoll_ms);
    // A repaint request that the queue's bound dropped counts as the one event of this poll.
    if (s.events->take_owed_repaint()) {
        if (s.images.has_value()) s.images->repaint();
        return WindowEvent::other;
    }
    while (XEventsQueued(d, QueuedAfterReading) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        // Completions belong to the presentation, not to the window: they are not events.
        if (s.events->is_completion(event)) {
            if (s.images.has_value()) s.images->note_completion(event);
            continue;
        }
        if (s.window.has_value() && s.window->is_close_request(event)) return WindowEvent::close_request;
        // Only the server knows what the area lost; another program's forged request is not one.
        if (event.type == Expose && event.xexpose.send_event == 0 && s.window.has_value() && event.xexpose.window == s.window->area() &&
            event.xexpose.count == 0 && s.images.has_value()) {
            s.images->repaint();
        }
        return WindowEvent::other;
    }
    return WindowEvent::none;
}

std::int64_t X11Display::milliseconds_now() {
    return state_->clock.milliseconds_now();
}

void X11Display::set_window_caption(std::string_view caption) {
    State& s = *state_;
    if (!s.window.has_value()) return;
    // The caption reports the frames shown, so the last of them reaches the window first.
    if (s.images.has_value()) s.images->finish(*s.events);
    s.window->set_caption(caption);
}

void X11Display::pause_ms(std::int64_t duration_ms) {
    State& s = *state_;
    if (!s.connection.has_value()) {
        pause_thread_ms(duration_ms);
        return;
    }
    const std::int64_t end_ns = x11::monotonic_ns() + duration_ms * 1'000'000;
    // Sleeps until something arrives or the time is up and moves what arrived into the
    // bounded queue, taking and processing nothing: otherwise the server would keep the
    // pause's share of another program's flood for the round trips of the release.
    for (std::int64_t left_ns = duration_ms * 1'000'000; left_ns > 0; left_ns = end_ns - x11::monotonic_ns()) {
        pollfd connection{ConnectionNumber(s.display()), POLLIN, 0};
        if (poll(&connection, 1, static_cast<int>((left_ns + 999'999) / 1'000'000)) > 0) {
            x11::read_until_quiet(s.display(), 0, kReadPerPoll_ms);
        }
    }
}

void X11Display::release_display() {
    State& s = *state_;
    if (!s.connection.has_value()) return;
    if (s.images.has_value()) s.idle_stats = s.images->stats();
    s.images.reset();
    s.unplaced_images.reset();
    if (s.window.has_value()) s.window->close_presentation_area();
    s.format.reset();
    s.window.reset();
    // Once the server has destroyed the windows nothing more is sent to them; what it still
    // holds for us is read into the bounded queue before the round trip.
    XFlush(s.display());
    x11::read_until_quiet(s.display(), kQuietBeforeRoundTrip_ms, kReadBeforeRoundTrip_ms);
    XSync(s.display(), False);
}

void X11Display::release_services() {
    State& s = *state_;
    // XCloseDisplay syncs: what a flood still had the server hold for us is read through the
    // bound, not into an unbounded queue.
    if (s.events.has_value()) s.events->hold_until_closed();
    s.connection.reset();
    s.events.reset();
}

FrameTransport X11Display::frame_transport() const {
    return state_->images.has_value() ? state_->images->transport() : FrameTransport::none;
}

PresentationStats X11Display::presentation_stats() const {
    const State& s = *state_;
    PresentationStats stats = s.images.has_value() ? s.images->stats() : s.idle_stats;
    if (s.events.has_value()) stats.events_discarded = s.events->discarded();
    return stats;
}

std::string X11Display::presentation_description() const {
    const State& s = *state_;
    std::string text = "X11 display ";
    text += s.connection.has_value() ? DisplayString(s.display()) : "?";
    const int depth = s.format.has_value() ? s.format->depth : 0;
    text += " (depth " + std::to_string(depth);
    if (s.format.has_value() && !s.format->pixels.direct_layout) {
        text += ", frames converted to its " + std::to_string(s.format->pixels.bytes_per_pixel * 8) + "-bit pixels";
    }
    text += "), presented by the X server ";
    switch (frame_transport()) {
    case FrameTransport::shared_memory:
        text += "through shared memory (2 images)";
        break;
    case FrameTransport::connection_no_mit_shm:
        text += "over the connection (no shared memory: MIT-SHM missing)";
        break;
    case FrameTransport::connection_refused:
        text += "over the connection (no shared memory: attach refused, " + s.images->shm_refusal() + ")";
        break;
    case FrameTransport::none:
        text += "(no surface yet)";
        break;
    }
    return text;
}

#if defined(VELMORA_TEST_FAULT_FORKED_DRAWER) || defined(VELMORA_TEST_FAULT_PLATFORM_NAMED_THREAD)
void X11Display::start_helper(const HelperDrawing& draw) {
    state_->helper.emplace(draw);
}

void X11Display::hand_to_helper(const DrawingRecord& drawing, FramePeriods periods) {
    state_->helper->hand({drawing, periods});
}

void X11Display::wait_for_helper() {
    state_->helper->wait();
}
#endif

#if defined(VELMORA_TEST_FAULT_SMALL_PUT)
void X11Display::present_part(int width, int height) {
    State& s = *state_;
    if (s.images.has_value()) s.images->present_part(width, height);
}
#endif

#if defined(VELMORA_TEST_FAULT_UNMAP_ONCE)
void X11Display::unmap_and_map_window() {
    State& s = *state_;
    Display* d = s.display();
    const Window window = s.window->window();
    XUnmapWindow(d, window);
    XMapRaised(d, window);
    XEvent mapped;
    if (!x11::wait_for_event(d, mapped, 5000, [window](const XEvent& event) {
            return event.type == MapNotify && event.xmap.send_event == 0 && event.xmap.window == window;
        })) {
        throw DisplayError("XMapRaised: the main window was not mapped again within 5 s");
    }
}
#endif

#if defined(VELMORA_TEST_FAULT_CORNER_COVERED)
void X11Display::cover_corner() {
    State& s = *state_;
    Display* d = s.display();
    constexpr int kSide = 16;
    const unsigned long black = BlackPixel(d, s.connection->screen());
    const Window cover = XCreateSimpleWindow(d, s.window->window(), kSurfaceWidth - kSide, kSurfaceHeight - kSide,
                                             kSide, kSide, 0, black, black);
    XMapRaised(d, cover);
    XFlush(d);
}
#endif

static_assert(BenchmarkPlatform<X11Display>);

}  // namespace velmora
