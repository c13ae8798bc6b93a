// The watch over plain Xlib events: new windows announce themselves on the root, the watched
// one reports its visibility, caption and end, DAMAGE reports each operation on it and its
// children, and Expose each part the server lost; reads happen between events, never
// spinning, so the run loses as little as possible to the checker.

#include "check/window_watch.hpp"

#include <X11/Xatom.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <tuple>

#include "core/drawing_record.hpp"
#include "core/texts.hpp"
#include "check/frame_compare.hpp"
#include "check/picture_reader.hpp"
#include "x11_window_query/window_query.hpp"

namespace velmora::check {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = kSurfaceWidth;
constexpr int kHeight = kSurfaceHeight;
// Events taken at most in one go; a flood beyond it waits for the next look.
constexpr int kEventsPerTake = 100000;
// Reads right after each of the first operations, so that one of them falls between the
// black fill and the first present.
constexpr int kEarlyReads = 6;

using Rectangles = std::vector<std::tuple<int, int, int, int>>;  // x, y, width, height in the window

constexpr long kWatchedWindowEvents =
    PropertyChangeMask | StructureNotifyMask | VisibilityChangeMask | ExposureMask | SubstructureNotifyMask;

// A new top-level window watched from its creation, until the program's is known.
struct Candidate {
    Damage damage = None;
    bool watched_unmapped = false;  // its presents were all reported from the start
};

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
          give_up_(Clock::now() + std::chrono::milliseconds(static_cast<long>(options.wait_s * 1000))) {
        int error_base = 0;
        int major = 1;
        int minor = 1;
        OperationLog& log = outcome_.operations;
        if (XDamageQueryExtension(display_, &damage_event_base_, &error_base) == 0) {
            log.unavailable_reason = "the X server has no DAMAGE extension";
        } else if (XDamageQueryVersion(display_, &major, &minor) == 0) {
            log.unavailable_reason = "XDamageQueryVersion failed";
        } else {
            log.available = true;
        }
    }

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
        announce_new_windows(display_);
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
                if (event.type == CreateNotify && event.xcreatewindow.parent == root && event.xcreatewindow.send_event == 0) {
                    candidate = event.xcreatewindow.window;
                    watch_from_creation(candidate);
                } else if (event.type == PropertyNotify && event.xproperty.send_event == 0) {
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
        seen_at_ = Clock::now();
        const auto early = candidates_.find(window_);
        const bool watched_before_mapped = early != candidates_.end() && early->second.watched_unmapped;
        forget_candidates_but(window_);
        // One step for the server, so that every operation after it is reported and every
        // child and mapping before it is known.
        XGrabServer(display_);
        XSelectInput(display_, window_, kWatchedWindowEvents);
        offsets_[window_] = {0, 0};
        watch_children(window_);
        if (outcome_.operations.available && early == candidates_.end()) {
            XDamageCreate(display_, window_, XDamageReportRawRectangles);
        }
        if (outcome_.operations.available && !watched_before_mapped) {
            // Already on screen: only its black fill may have come before.
            if (xquery::is_viewable(display_, window_)) {
                outcome_.operations.repaint_requests.push_back(0);
                if (!reader_) open_reader();
                const std::optional<RawPicture> picture = reader_->read();
                if (!picture || !decodable(*picture) || !is_blank(decode(*picture))) {
                    outcome_.operations.unconfirmable = "the window showed a picture before the checker could watch its presents";
                }
            }
        }
        XUngrabServer(display_);
        XFlush(display_);
        return true;
    }

    // A new top-level window is watched at once, before anyone knows whether it is the
    // program's: a window that was not yet mapped then cannot have shown a present unseen,
    // however long the name and owner take to arrive.
    void watch_from_creation(Window candidate) {
        XGrabServer(display_);
        XSelectInput(display_, candidate, kWatchedWindowEvents);
        Candidate watch;
        if (outcome_.operations.available) {
            watch.damage = XDamageCreate(display_, candidate, XDamageReportRawRectangles);
            watch.watched_unmapped = !xquery::is_viewable(display_, candidate);
        }
        XUngrabServer(display_);
        candidates_[candidate] = watch;
    }

    // The other new windows' damage would report the watched one's presents again (a
    // window manager's frame holds it), so it goes.
    void forget_candidates_but(Window kept) {
        for (const auto& [window, watch] : candidates_) {
            if (window == kept) continue;
            if (watch.damage != None) XDamageDestroy(display_, watch.damage);
            XSelectInput(display_, window, NoEventMask);
        }
    }

    std::function<bool(Window)> accepts() const {
        if (!options_.accepts_window) return [](Window) { return true; };
        return [this](Window window) { return options_.accepts_window(display_, window); };
    }

    // Expose and new grandchildren of every window inside the watched one, with its offset.
    void watch_children(Window parent) {
        Window root = 0;
        Window up = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(display_, parent, &root, &up, &children, &count) == 0) return;
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(display_, children[i], &attributes) == 0) continue;
            const auto [x, y] = offsets_[parent];
            offsets_[children[i]] = {x + attributes.x + attributes.border_width, y + attributes.y + attributes.border_width};
            XSelectInput(display_, children[i], ExposureMask | SubstructureNotifyMask);
            // Its Expose may have come before the checker asked for it, and the program may
            // answer it later.
            if (attributes.map_state == IsViewable) outcome_.operations.repaint_requests.push_back(0);
            watch_children(children[i]);
        }
        if (children != nullptr) XFree(children);
    }

    bool watched(Window window) const { return offsets_.count(window) > 0; }

    // Whether an operation's rectangles cover as many pixels as a frame draws (1279 x 719):
    // the area of their union, on the grid of their edges.
    static bool covers_drawn_area(const Rectangles& rectangles) {
        std::vector<int> xs;
        std::vector<int> ys;
        for (const auto& [x, y, width, height] : rectangles) {
            xs.insert(xs.end(), {x, x + width});
            ys.insert(ys.end(), {y, y + height});
        }
        std::sort(xs.begin(), xs.end());
        std::sort(ys.begin(), ys.end());
        long long area = 0;
        for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
            for (std::size_t j = 0; j + 1 < ys.size(); ++j) {
                if (xs[i] == xs[i + 1] || ys[j] == ys[j + 1]) continue;
                for (const auto& [x, y, width, height] : rectangles) {
                    if (xs[i] >= x && xs[i + 1] <= x + width && ys[j] >= y && ys[j + 1] <= y + height) {
                        area += static_cast<long long>(xs[i + 1] - xs[i]) * (ys[j + 1] - ys[j]);
                        break;
                    }
                }
            }
        }
        return area >= static_cast<long long>(kWidth - 1) * (kHeight - 1);
    }

    // One drawing operation reported in full (its last rectangle has `more` false).
    void note_damage(const XDamageNotifyEvent& damage) {
        operation_rectangles_.emplace_back(damage.area.x, damage.area.y, damage.area.width, damage.area.height);
        if (damage.more) return;
        OperationLog& log = outcome_.operations;
        log.operations.push_back({static_cast<std::uint32_t>(damage.timestamp),
                                  std::chrono::duration<double>(Clock::now() - seen_at_).count()});
        log.server_fill.push_back(false);
        // While something covers part of the window the server clips every present to what
        // shows, so only an operation on a wholly visible window can be told to be partial.
        log.partial.push_back(visibility_ == VisibilityUnobscured && !covers_drawn_area(operation_rectangles_));
        operation_serials_.push_back(damage.serial);
        last_operation_rectangles_ = std::move(operation_rectangles_);
        operation_rectangles_.clear();
        operation_just_ended_ = true;
        if (log.operations.size() == 1 && options_.at_moment) options_.at_moment(RunMoment::first_operation);
    }

    // The server paints an exposed part's background before it sends the Expose, in the same
    // step: an operation of exactly the exposed region right before it is that fill.
    void note_expose(const XExposeEvent& expose, bool follows_operation) {
        if (expose.send_event) return;  // another program's, not a repaint request
        if (exposed_rectangles_.empty()) fill_candidate_ = follows_operation;
        const auto [x, y] = offsets_[expose.window];
        exposed_rectangles_.emplace_back(x + expose.x, y + expose.y, expose.width, expose.height);
        if (expose.count > 0) return;
        OperationLog& log = outcome_.operations;
        Rectangles painted = last_operation_rectangles_;
        std::sort(painted.begin(), painted.end());
        std::sort(exposed_rectangles_.begin(), exposed_rectangles_.end());
        if (fill_candidate_ && !log.server_fill.empty() && painted == exposed_rectangles_) log.server_fill.back() = true;
        log.repaint_requests.push_back(log.operations.size());
        exposed_rectangles_.clear();
    }

    void note_hidden() {
        OperationLog& log = outcome_.operations;
        if (!log.operations.empty() && !count_ && !log.unconfirmable) {
            log.unconfirmable = "the window was wholly hidden for a while, and the X server sees no present to a hidden window";
        }
    }

    // Another program may change the window's properties as fast as the server lets it:
    // taking an event asks the server nothing, the caption is read once for all of them,
    // and one call takes at most what a burst brings, so the watch goes on reading pictures.
    void take_events() {
        for (int taken = 0; taken < kEventsPerTake && XPending(display_) > 0; ++taken) take_event();
        read_caption_if_changed();
    }

    // The operations that the server handled before the read just taken: their events carry
    // a serial below the read request's, and they all came ahead of its reply.
    std::size_t operations_before_read() {
        take_events();
        // Every event that came ahead of the read's reply is in Xlib's queue by now, however
        // many a flood put there.
        while (XEventsQueued(display_, QueuedAlready) > 0) take_event();
        read_caption_if_changed();
        const unsigned long serial = reader_->request_serial();
        std::size_t before = operation_serials_.size();
        while (before > 0 && operation_serials_[before - 1] >= serial) --before;
        return before;
    }

    void take_event() {
        XEvent event;
        XNextEvent(display_, &event);
        // Only the X server's own events are evidence; another program can send any event to
        // any window, with any mask.
        if (event.xany.send_event != 0) return;
        const bool follows_operation = operation_just_ended_;
        operation_just_ended_ = false;
        if (outcome_.operations.available && event.type == damage_event_base_ + XDamageNotify) {
            const auto& damage = reinterpret_cast<const XDamageNotifyEvent&>(event);
            if (damage.drawable == window_) note_damage(damage);
        } else if (event.type == Expose && watched(event.xexpose.window)) {
            note_expose(event.xexpose, follows_operation || !exposed_rectangles_.empty());
            operation_just_ended_ = false;
        } else if (event.type == CreateNotify && watched(event.xcreatewindow.parent)) {
            const auto [x, y] = offsets_[event.xcreatewindow.parent];
            const XCreateWindowEvent& created = event.xcreatewindow;
            offsets_[created.window] = {x + created.x + created.border_width, y + created.y + created.border_width};
            XSelectInput(display_, created.window, ExposureMask | SubstructureNotifyMask);
        } else if (event.type == MapNotify && watched(event.xmap.window)) {
            // A window mapped is painted and exposed: its fill, and perhaps a repaint, follow.
            outcome_.operations.repaint_requests.push_back(outcome_.operations.operations.size());
        } else if (event.type == VisibilityNotify && event.xvisibility.window == window_) {
            visibility_ = event.xvisibility.state;
            if (visibility_ == VisibilityFullyObscured) note_hidden();
        } else if (event.type == DestroyNotify && event.xdestroywindow.window == window_) {
            destroyed_ = true;
        } else if (event.type == UnmapNotify && event.xunmap.window == window_) {
            visibility_ = VisibilityFullyObscured;
            note_hidden();
        } else if (event.type == PropertyNotify && event.xproperty.window == window_ &&
                   event.xproperty.send_event == 0 && is_caption(event.xproperty.atom)) {
            caption_changed_ = true;
        }
    }

    // One look at the caption for however many of its changes were taken.
    void read_caption_if_changed() {
        if (!caption_changed_) return;
        caption_changed_ = false;
        if (count_) return;
        count_ = parse_result_caption(xquery::window_name(display_, window_));
        if (count_ && options_.at_moment) options_.at_moment(RunMoment::result_caption);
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
        read_sample();
    }

    void read_sample() {
        if (!reader_) open_reader();
        const double at_s = std::chrono::duration<double>(Clock::now() - *viewable_at_).count();
        const int before = visibility_;
        std::optional<RawPicture> picture = reader_->read();
        // Whatever happened to the window while it was read makes the reading worthless.
        const std::size_t operations = operations_before_read();
        if (!picture || visibility_ != before || destroyed_ || repaint_pending(operations)) {
            ++outcome_.samples_dropped;
            return;
        }
        outcome_.samples.push_back({at_s, std::move(*picture), tally(operations)});
        if (options_.at_moment) options_.at_moment(RunMoment::read_kept);
    }

    // Whether the picture read after `operations` may show a part the server just filled or
    // lost, before the program's repaint: the last operation was such a fill, or a repaint
    // request came after it.
    bool repaint_pending(std::size_t operations) const {
        const OperationLog& log = outcome_.operations;
        if (!log.available || operations == 0) return false;
        if (log.server_fill[operations - 1]) return true;
        return !log.repaint_requests.empty() && log.repaint_requests.back() >= operations;
    }

    std::optional<std::size_t> tally(std::size_t operations) const {
        if (!outcome_.operations.available) return std::nullopt;
        return operations;
    }

    // Right after each of the first operations, while the window is wholly visible.
    void early_read() {
        const std::size_t operations = outcome_.operations.operations.size();
        if (early_reads_ >= kEarlyReads || operations <= early_read_operations_ || operations > 4 * kEarlyReads || count_) {
            return;
        }
        if (!xquery::is_viewable(display_, window_) || !unobscured()) return;
        if (!viewable_at_) {
            viewable_at_ = Clock::now();
            next_sample_ = *viewable_at_ + interval();
        }
        ++early_reads_;
        early_read_operations_ = operations;
        read_sample();
    }

    std::chrono::milliseconds interval() const {
        return std::chrono::milliseconds(static_cast<long>(options_.sample_interval_s * 1000));
    }

    void open_reader() {
        reader_ = std::make_unique<PictureReader>(display_, window_, kWidth, kHeight);
        outcome_.read_path = reader_->path();
    }

    bool follow_to_result() {
        count_ = parse_result_caption(xquery::window_name(display_, window_));
        const bool sampling = options_.sample_interval_s > 0;
        while (!count_) {
            take_events();
            if (count_) break;
            if (destroyed_) return refuse("the window was destroyed before its result");
            if (program_ended_()) return refuse("the program ended before showing a result");
            if (Clock::now() > give_up_) return refuse("no result caption in time");
            if (sampling && outcome_.operations.available) early_read();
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
        outcome_.last_operations_before = tally(operations_before_read());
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
    bool caption_changed_ = false;  // a real caption change was taken and not yet read
    std::optional<std::int64_t> count_;  // from the result caption, once it shows
    int visibility_ = -1;
    bool destroyed_ = false;
    std::optional<Clock::time_point> viewable_at_;
    Clock::time_point next_sample_;
    std::unique_ptr<PictureReader> reader_;
    WatchOutcome outcome_;
    int damage_event_base_ = 0;
    Clock::time_point seen_at_;
    std::map<Window, Candidate> candidates_;
    std::map<Window, std::pair<int, int>> offsets_;  // the watched window and those inside it
    std::vector<unsigned long> operation_serials_;   // parallel to the log's operations
    Rectangles operation_rectangles_;                // of the operation being reported
    Rectangles last_operation_rectangles_;
    bool operation_just_ended_ = false;  // the event before was an operation's last
    Rectangles exposed_rectangles_;      // of the Expose series being reported
    bool fill_candidate_ = false;        // the series came right after an operation
    int early_reads_ = 0;
    std::size_t early_read_operations_ = 0;
};

}  // namespace

void announce_new_windows(Display* display) {
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);
}

WatchOutcome watch_run(Display* display, const WatchOptions& options, const std::function<bool()>& program_ended) {
    // The watched window may go away at any moment: its errors are recorded, not fatal.
    const xquery::ErrorTrap trap(display);
    return Watch(display, options, program_ended).run();
}

}  // namespace velmora::check
