// The watch over plain Xlib events: new windows announce themselves on the root, the watched
// one reports its visibility, caption and end; reads happen between events, never spinning,
// so the run loses as little as possible to the checker.

#include "check/window_watch.hpp"

#include <X11/Xatom.h>
#include <poll.h>

#include <chrono>
#include <memory>

#include "core/drawing_record.hpp"
#include "core/texts.hpp"
#include "check/picture_reader.hpp"
#include "x11_window_query/window_query.hpp"

namespace velmora::check {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = kSurfaceWidth;
constexpr int kHeight = kSurfaceHeight;
// Events taken at most in one go; a flood beyond it waits for the next look.
constexpr int kEventsPerTake = 100000;

std::optional<std::int64_t> result_count(const std::string& name) {
    const std::string prefix(kResultPrefix);
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    const std::string digits = name.substr(prefix.size());
    if (digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return std::stoll(digits);
}

// Waits for X events, at most `wait_ms`, without spinning.
void wait_for_x(Display* display, int wait_ms) {
    if (XPending(display) > 0) return;
    pollfd connection{ConnectionNumber(display), POLLIN, 0};
    poll(&connection, 1, wait_ms);
}

int milliseconds_until(Clock::time_point moment) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(moment - Clock::now()).count();
    return static_cast<int>(std::max<long long>(0, std::min<long long>(left, 100)));
}

class Watch {
public:
    Watch(Display* display, const WatchOptions& options, const std::function<bool()>& program_ended)
        : display_(display),
          options_(options),
          program_ended_(program_ended),
          give_up_(Clock::now() + std::chrono::milliseconds(static_cast<long>(options.wait_s * 1000))) {}

    WatchOutcome run() {
        if (!find_window()) return std::move(outcome_);
        if (!follow_to_result()) return std::move(outcome_);
        read_last();
        return std::move(outcome_);
    }

private:
    bool refuse(const std::string& why) {
        outcome_.not_validated = why;
        return false;
    }

    bool find_window() {
        const Window root = DefaultRootWindow(display_);
        xquery::ErrorTrap trap(display_);
        XSelectInput(display_, root, SubstructureNotifyMask);
        auto last_scan = Clock::now() - std::chrono::seconds(1);
        for (;;) {
            // A slow scan of the tree catches what the events missed.
            if (Clock::now() - last_scan > std::chrono::milliseconds(500)) {
                if (const auto found = xquery::find_window_if(display_, kWindowCaption, accepts())) window_ = *found;
                last_scan = Clock::now();
            }
            while (window_ == 0 && XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                Window candidate = 0;
                if (event.type == CreateNotify) {
                    candidate = event.xcreatewindow.window;
                    XSelectInput(display_, candidate, PropertyChangeMask);
                } else if (event.type == PropertyNotify) {
                    candidate = event.xproperty.window;
                }
                trap.clear();
                if (candidate != 0 && xquery::window_name(display_, candidate) == kWindowCaption && trap.error_code() == 0 &&
                    accepts()(candidate)) {
                    window_ = candidate;
                }
            }
            if (window_ != 0) break;
            if (program_ended_()) return refuse("the program ended before its window appeared");
            if (Clock::now() > give_up_) return refuse("no velmora window appeared");
            wait_for_x(display_, 100);
        }
        XSelectInput(display_, root, NoEventMask);
        XSelectInput(display_, window_, PropertyChangeMask | StructureNotifyMask | VisibilityChangeMask);
        return true;
    }

    std::function<bool(Window)> accepts() const {
        if (!options_.accepts_window) return [](Window) { return true; };
        return [this](Window window) { return options_.accepts_window(display_, window); };
    }

    // Another program may change the window's properties as fast as the server lets it:
    // taking an event asks the server nothing, the caption is read once for all of them,
    // and one call takes at most what a burst brings, so the watch goes on reading pictures.
    void take_events() {
        bool caption_changed = false;
        for (int taken = 0; taken < kEventsPerTake && XPending(display_) > 0; ++taken) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == VisibilityNotify && event.xvisibility.window == window_) {
                visibility_ = event.xvisibility.state;
            } else if (event.type == DestroyNotify && event.xdestroywindow.window == window_) {
                destroyed_ = true;
            } else if (event.type == UnmapNotify && event.xunmap.window == window_) {
                visibility_ = VisibilityFullyObscured;
            } else if (event.type == PropertyNotify && event.xproperty.window == window_ &&
                       event.xproperty.send_event == 0 && is_caption(event.xproperty.atom)) {
                caption_changed = true;
            }
        }
        if (caption_changed && !count_) count_ = result_count(xquery::window_name(display_, window_));
    }

    bool is_caption(Atom property) {
        if (net_wm_name_ == None) net_wm_name_ = XInternAtom(display_, "_NET_WM_NAME", False);
        return property == XA_WM_NAME || property == net_wm_name_;
    }

    // Before any visibility event (the selection came after the mapping) the geometry decides.
    bool unobscured() {
        if (visibility_ != -1) return visibility_ == VisibilityUnobscured;
        const xquery::Geometry client = xquery::client_geometry(display_, window_);
        return xquery::is_viewable(display_, window_) &&
               !xquery::covered_from_above(display_, xquery::top_level_of(display_, window_), {client.x, client.y, kWidth, kHeight});
    }

    void sample() {
        if (!viewable_at_) {
            if (!xquery::is_viewable(display_, window_)) return;
            viewable_at_ = Clock::now();
            next_sample_ = *viewable_at_ + interval();
            return;
        }
        if (Clock::now() < next_sample_) return;
        next_sample_ += interval();
        if (!unobscured()) {
            ++outcome_.samples_dropped;
            return;
        }
        if (!reader_) open_reader();
        const double at_s = std::chrono::duration<double>(Clock::now() - *viewable_at_).count();
        std::optional<RawPicture> picture = reader_->read();
        // Whatever happened to the window while it was read makes the reading worthless.
        const int before = visibility_;
        take_events();
        if (!picture || visibility_ != before || destroyed_) {
            ++outcome_.samples_dropped;
            return;
        }
        outcome_.samples.push_back({at_s, std::move(*picture)});
    }

    std::chrono::milliseconds interval() const {
        return std::chrono::milliseconds(static_cast<long>(options_.sample_interval_s * 1000));
    }

    void open_reader() {
        reader_ = std::make_unique<PictureReader>(display_, window_, kWidth, kHeight);
        outcome_.read_path = reader_->path();
    }

    bool follow_to_result() {
        count_ = result_count(xquery::window_name(display_, window_));
        const bool sampling = options_.sample_interval_s > 0;
        while (!count_) {
            take_events();
            if (count_) break;
            if (destroyed_) return refuse("the window was destroyed before its result");
            if (program_ended_()) return refuse("the program ended before showing a result");
            if (Clock::now() > give_up_) return refuse("no result caption in time");
            if (sampling) sample();
            wait_for_x(display_, viewable_at_ && sampling ? milliseconds_until(next_sample_) : 100);
        }
        outcome_.frame_count = count_;
        return true;
    }

    // During the closing pause: the window must be wholly on screen and nothing over it.
    void read_last() {
        xquery::ErrorTrap trap(display_);
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display_, window_, &attributes) == 0 || trap.error_code() != 0) {
            refuse("the window went away before it could be read");
            return;
        }
        if (attributes.map_state != IsViewable) {
            refuse("the window is not viewable (minimised or hidden)");
            return;
        }
        if (attributes.width < kWidth || attributes.height < kHeight) {
            refuse("the client area is " + std::to_string(attributes.width) + "x" + std::to_string(attributes.height) +
                   ", smaller than 1280x720");
            return;
        }
        const xquery::Geometry client = xquery::client_geometry(display_, window_);
        const int screen_width = DisplayWidth(display_, DefaultScreen(display_));
        const int screen_height = DisplayHeight(display_, DefaultScreen(display_));
        if (client.x < 0 || client.y < 0 || client.x + kWidth > screen_width || client.y + kHeight > screen_height) {
            refuse("the window is not wholly on the screen");
            return;
        }
        if (attributes.depth != 16 && attributes.depth != 24 && attributes.depth != 32) {
            refuse("the window is " + std::to_string(attributes.depth) +
                   "-bit; only 16-, 24- and 32-bit screens can be compared");
            return;
        }
        take_events();
        if (!unobscured()) {
            refuse("another window covers the picture");
            return;
        }
        if (!reader_) open_reader();
        std::optional<RawPicture> picture = reader_->read();
        if (!picture) {
            refuse("the X server could not read the window back");
            return;
        }
        take_events();
        if (destroyed_ || !unobscured()) {
            refuse("another window covered the picture while it was read");
            return;
        }
        if (!decodable(*picture)) {
            refuse("the window's pixel layout is not one of 16 or 32 bits with channels of at most 8 bits");
            return;
        }
        outcome_.last = std::move(*picture);
    }

    Display* display_;
    const WatchOptions& options_;
    const std::function<bool()>& program_ended_;
    Clock::time_point give_up_;
    Window window_ = 0;
    Atom net_wm_name_ = None;
    std::optional<std::int64_t> count_;  // from the result caption, once it shows
    int visibility_ = -1;
    bool destroyed_ = false;
    std::optional<Clock::time_point> viewable_at_;
    Clock::time_point next_sample_;
    std::unique_ptr<PictureReader> reader_;
    WatchOutcome outcome_;
};

}  // namespace

WatchOutcome watch_run(Display* display, const WatchOptions& options, const std::function<bool()>& program_ended) {
    // The watched window may go away at any moment: its errors are recorded, not fatal.
    const xquery::ErrorTrap trap(display);
    return Watch(display, options, program_ended).run();
}

}  // namespace velmora::check
