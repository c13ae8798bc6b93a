// What another program's flood of close requests costs velmora's count, measured side by
// side in one process: blocks of velmora's timed loop (the real X11 display and renderer)
// alternate between no flood, 1,000 and 10,000 requests a second, sent by a thread over a
// connection of its own (to the X server another client), the order rotating each round.
// Prints the count each would give in ten seconds (median and quartiles of the blocks), the
// share of the quiet count kept, and what one event dropped past the queue's bound costs:
// the decision alone, timed over a full queue, and all told, from the blocks. The counts are
// given by the clock and by the loop thread's own processor time: on a machine whose
// processors are all busy, the flooder's and the X server's work comes out of velmora's share.
// Usage: flood_cost [SECONDS]   (default 90; needs DISPLAY)

#include <X11/Xlib.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>
#include <ctime>
#include <vector>

#include "bench/interleaved_frames.hpp"
#include "core/benchmark_run.hpp"
#include "display/x11/event_queue.hpp"
#include "display/x11/x11_display.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kBlock_ms = 1000;
constexpr std::array<long, 3> kRates_per_s = {0, 1000, 10000};

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Sends close requests to `window` at the rate asked for, a batch each millisecond, until
// told to stop. Its own connection: Xlib connections are not shared between threads here.
class Flooder {
public:
    explicit Flooder(unsigned long window) : window_(window), thread_([this] { run(); }) {}
    ~Flooder() {
        stop_ = true;
        thread_.join();
    }
    Flooder(const Flooder&) = delete;
    Flooder& operator=(const Flooder&) = delete;

    void set_rate(long rate_per_s) { rate_per_s_ = rate_per_s; }
    long sent() const { return sent_; }

private:
    void run() {
        Display* display = XOpenDisplay(nullptr);
        if (display == nullptr) return;
        XEvent request{};
        request.xclient.type = ClientMessage;
        request.xclient.window = window_;
        request.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        request.xclient.format = 32;
        request.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        auto next = Clock::now();
        long owed = 0;  // thousandths of an event carried to the next millisecond
        while (!stop_) {
            next += std::chrono::milliseconds(1);
            owed += rate_per_s_;
            for (; owed >= 1000; owed -= 1000) {
                XSendEvent(display, window_, False, NoEventMask, &request);
                ++sent_;
            }
            XFlush(display);
            std::this_thread::sleep_until(next);
        }
        XCloseDisplay(display);
    }

    unsigned long window_;
    std::atomic<long> rate_per_s_{0};
    std::atomic<long> sent_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The processor time this thread has used, in ms: what velmora's own code spends, whatever
// else the machine's processors are busy with.
double thread_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct RateBlocks {
    std::vector<double> counts;  // the ten-second count each block gives
    std::vector<double> cpu_counts;  // the same from the thread's processor time alone
    std::vector<double> ratios;  // to the quiet block of the same round
    double frames = 0;
    double ms = 0;
    std::int64_t dropped = 0;
    long sent = 0;
};

// The decision to drop one event, alone: a forged close request offered to the queue while
// Xlib's queue holds the bound's worth of events.
double drop_decision_ns() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return 0;
    double ns = 0;
    {
        velmora::x11::EventQueue queue(display, 0);
        XEvent filler{};
        filler.xclient.type = ClientMessage;
        filler.xclient.display = display;
        for (int i = 0; i < velmora::x11::kEventBacklogLimit; ++i) XPutBackEvent(display, &filler);
        XEvent forged = filler;
        forged.xclient.send_event = True;
        constexpr int kTimes = 10'000'000;
        const Clock::time_point start = Clock::now();
        int kept = 0;
        for (int i = 0; i < kTimes; ++i) kept += queue.keeps(forged) ? 1 : 0;
        ns = ms_between(start, Clock::now()) * 1e6 / kTimes;
        if (kept != 0 || queue.discarded() != kTimes) std::fprintf(stderr, "flood_cost: the queue kept a forged event\n");
    }
    XCloseDisplay(display);
    return ns;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 90.0;
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: flood_cost [SECONDS]\n");
        return 2;
    }
    velmora::X11Display display;
    try {
        display.init_services();
        display.init_render_screen();
        velmora::open_benchmark_window(display);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "flood_cost: %s\n", error.what());
        return 1;
    }
    std::printf("%s\n", display.presentation_description().c_str());
    std::printf("blocks of %.0f ms of the timed loop at 0, 1,000 and 10,000 close requests a second, order rotating, "
                "for %.0f s\n", kBlock_ms, seconds);
    std::fflush(stdout);

    velmora::PlasmaPalette palette;
    velmora::build_palette<double>(palette);
    std::array<RateBlocks, kRates_per_s.size()> blocks;
    {
        Flooder flooder(display.main_window_handle().window);
        const Clock::time_point end =
            Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        for (std::size_t round = 0; Clock::now() < end; ++round) {
            std::array<double, kRates_per_s.size()> counts{};
            for (std::size_t step = 0; step < kRates_per_s.size(); ++step) {
                const std::size_t which = (round + step) % kRates_per_s.size();
                flooder.set_rate(kRates_per_s[which]);
                const std::int64_t dropped_before = display.presentation_stats().events_discarded;
                const long sent_before = flooder.sent();
                const Clock::time_point start = Clock::now();
                const double cpu_start_ms = thread_cpu_ms();
                std::int64_t frames = 0;
                Clock::time_point now = start;
                do {
                    display.poll_window_event();
                    velmora::render_plasma_frame<double>(display, palette);
                    display.copy_surface_to_screen();
                    display.present_screen();
                    ++frames;
                    now = Clock::now();
                } while (ms_between(start, now) < kBlock_ms);
                const double cpu_ms = thread_cpu_ms() - cpu_start_ms;
                flooder.set_rate(0);
                RateBlocks& of_rate = blocks[which];
                of_rate.cpu_counts.push_back(static_cast<double>(frames) * 10000.0 / cpu_ms);
                counts[which] = static_cast<double>(frames) * 10000.0 / ms_between(start, now);
                of_rate.counts.push_back(counts[which]);
                of_rate.frames += static_cast<double>(frames);
                of_rate.ms += ms_between(start, now);
                of_rate.dropped += display.presentation_stats().events_discarded - dropped_before;
                of_rate.sent += flooder.sent() - sent_before;
                // What a block left queued is taken before the next, as the run's start does.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                while (display.poll_window_event() != velmora::WindowEvent::none) {
                }
            }
            for (std::size_t which = 0; which < kRates_per_s.size(); ++which) {
                blocks[which].ratios.push_back(counts[which] / counts[0]);
            }
        }
    }
    display.release_display();
    display.release_services();

    using velmora::bench::quantile;
    const double quiet_median = quantile(blocks[0].counts, 0.5);
    const double quiet_ms_per_frame = blocks[0].ms / blocks[0].frames;
    std::printf("rounds: %zu\n", blocks[0].counts.size());
    for (std::size_t which = 0; which < kRates_per_s.size(); ++which) {
        const RateBlocks& b = blocks[which];
        std::printf("%6ld events/s: count in 10 s median %.0f (quartiles %.0f..%.0f); kept %.4f of the quiet count "
                    "(per round median %.4f, quartiles %.4f..%.4f, min..max %.4f..%.4f); sent %ld, dropped %lld\n",
                    kRates_per_s[which], quantile(b.counts, 0.5), quantile(b.counts, 0.25), quantile(b.counts, 0.75),
                    quantile(b.counts, 0.5) / quiet_median, quantile(b.ratios, 0.5), quantile(b.ratios, 0.25),
                    quantile(b.ratios, 0.75), quantile(b.ratios, 0), quantile(b.ratios, 1), b.sent,
                    static_cast<long long>(b.dropped));
    }
    const double quiet_cpu_median = quantile(blocks[0].cpu_counts, 0.5);
    for (std::size_t which = 0; which < kRates_per_s.size(); ++which) {
        const RateBlocks& b = blocks[which];
        std::printf("%6ld events/s: by velmora's own processor time, count in 10 s median %.0f (quartiles %.0f..%.0f); "
                    "kept %.4f\n",
                    kRates_per_s[which], quantile(b.cpu_counts, 0.5), quantile(b.cpu_counts, 0.25),
                    quantile(b.cpu_counts, 0.75), quantile(b.cpu_counts, 0.5) / quiet_cpu_median);
    }
    const RateBlocks& flooded = blocks.back();
    const double events_per_frame = static_cast<double>(flooded.sent) / flooded.frames;
    const double extra_ns = (flooded.ms / flooded.frames - quiet_ms_per_frame) * 1e6;
    std::printf("one event at 10,000 a second, all told (reading, dropping or taking it, and the X server's share "
                "of the processor): %.0f ns (%.2f events a frame)\n", extra_ns / events_per_frame, events_per_frame);
    std::printf("deciding to drop one event over a full queue: %.1f ns\n", drop_decision_ns());
    return 0;
}
