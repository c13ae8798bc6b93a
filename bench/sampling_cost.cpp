// What velmora-check's sampling costs velmora's count, measured side by side in one run:
// blocks of velmora's timed loop (the real X11 display and renderer) alternate between no
// reader, a reader process reading the window back every INTERVAL_MS exactly as the checker
// does (its PictureReader: MIT-SHM, then a copy kept in memory), and the same at a short
// interval, which magnifies the cost of one read above the machine's drift. The order rotates
// each round. Usage: sampling_cost [SECONDS [INTERVAL_MS [SHORT_INTERVAL_MS]]]
// (default 240 s, 500 ms, 10 ms).
// sampling_cost presents [SECONDS]: the same with and without the checker's record of the
// presents instead: the reader process asks DAMAGE for a raw report of every operation on the
// window and takes each event as it comes, as the checker does.

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/interleaved_frames.hpp"
#include "core/benchmark_run.hpp"
#include "core/drawing_record.hpp"
#include "display/x11/x11_display.hpp"
#include "check/picture_reader.hpp"
#include "check/window_watch.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kBlock_ms = 1000;
constexpr double kRun_ms = 10000;
constexpr char kStop = 't';
constexpr std::int32_t kRecordPresents = -1;  // the command that records instead of reading

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Records every operation on the window until kStop arrives, taking each DAMAGE event as the
// checker does; the number of whole operations, or -1 on failure.
std::int32_t record_presents(Display* display, Window window, int commands) {
    int event_base = 0;
    int error_base = 0;
    if (XDamageQueryExtension(display, &event_base, &error_base) == 0) return -1;
    const Damage damage = XDamageCreate(display, window, XDamageReportRawRectangles);
    XFlush(display);
    std::int32_t operations = 0;
    for (;;) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == event_base + XDamageNotify && !reinterpret_cast<XDamageNotifyEvent&>(event).more) ++operations;
        }
        std::array<pollfd, 2> waits{pollfd{commands, POLLIN, 0}, pollfd{ConnectionNumber(display), POLLIN, 0}};
        if (poll(waits.data(), waits.size(), -1) < 0) continue;
        if (waits[0].revents != 0) {
            char stop = 0;
            if (read(commands, &stop, 1) != 1) operations = -1;
            break;
        }
    }
    XDamageDestroy(display, damage);
    XSync(display, False);
    return operations;
}

// The reader process: waits for an interval in ms on `commands` (0 ends it), then reads the
// window every interval, the first half an interval in, until kStop arrives; answers with the
// number of reads made. Pictures are kept until the block ends, as the checker keeps its
// samples until the run ends.
int run_reader(int commands, int answers, Window window) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "sampling_cost: the reader cannot open the display\n");
        return 1;
    }
    int exit_status = 0;
    {
        velmora::check::PictureReader reader(display, window, velmora::kSurfaceWidth, velmora::kSurfaceHeight);
        if (!reader.shared_memory()) std::fprintf(stderr, "sampling_cost: the reader reads %s\n", reader.path().c_str());
        std::vector<velmora::check::RawPicture> kept;
        for (;;) {
            std::int32_t interval_ms = 0;
            if (read(commands, &interval_ms, sizeof interval_ms) != sizeof interval_ms || interval_ms == 0) break;
            if (interval_ms == kRecordPresents) {
                std::int32_t operations = record_presents(display, window, commands);
                if (operations < 0) exit_status = 1;
                if (write(answers, &operations, sizeof operations) != sizeof operations || exit_status != 0) break;
                continue;
            }
            const auto interval = std::chrono::milliseconds(interval_ms);
            Clock::time_point next = Clock::now() + interval / 2;
            std::int32_t reads = 0;
            for (;;) {
                const auto left_ms = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
                pollfd command{commands, POLLIN, 0};
                if (poll(&command, 1, static_cast<int>(std::max<long long>(0, left_ms))) > 0) {
                    char stop = 0;
                    if (read(commands, &stop, 1) != 1) exit_status = 1;
                    break;
                }
                if (Clock::now() < next) continue;
                if (auto picture = reader.read()) {
                    kept.push_back(std::move(*picture));
                    ++reads;
                }
                next += interval;
            }
            kept.clear();
            if (write(answers, &reads, sizeof reads) != sizeof reads || exit_status != 0) break;
        }
    }
    XCloseDisplay(display);
    return exit_status;
}

struct Reader {
    pid_t pid = -1;
    int commands = -1;
    int answers = -1;
};

// Started once the window exists: the reader opens its own connection, as the checker does.
Reader start_reader(Window window) {
    // A reader that died must end the measurement with an error, not kill it through SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    int commands[2];
    int answers[2];
    if (pipe(commands) != 0 || pipe(answers) != 0) throw std::runtime_error("pipe failed");
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        close(commands[1]);
        close(answers[0]);
        _exit(run_reader(commands[0], answers[1], window));
    }
    close(commands[0]);
    close(answers[1]);
    return {pid, commands[1], answers[0]};
}

// The reads the reader made while `block` ran, with the reader set going before it at
// `interval_ms` (0: no reader).
template <typename Block>
std::int32_t with_reader(const Reader& reader, std::int32_t interval_ms, Block&& block) {
    if (interval_ms == 0) {
        block();
        return 0;
    }
    if (write(reader.commands, &interval_ms, sizeof interval_ms) != sizeof interval_ms) {
        throw std::runtime_error("the reader is gone");
    }
    block();
    std::int32_t reads = 0;
    if (write(reader.commands, &kStop, 1) != 1 || read(reader.answers, &reads, sizeof reads) != sizeof reads) {
        throw std::runtime_error("the reader is gone");
    }
    return reads;
}

struct Variant {
    std::int32_t interval_ms;
    std::vector<double> frame_ms;     // mean ms a frame, one a block
    std::vector<double> rate_loss;    // 1 - frame rate / frame rate without reader, same round
    std::vector<double> ms_per_read;  // velmora's time lost per read, same round
    long long reads = 0;
};

// The checker's reads while a run's frames are counted, at its own interval.
const double kCheckerReads = kRun_ms / (1000 * velmora::check::WatchOptions{}.sample_interval_s);

void print_variant(const Variant& variant) {
    using velmora::bench::quantile;
    if (variant.interval_ms == kRecordPresents) {
        std::printf("recording presents: %.3f ms a frame; %lld operations recorded; frame rate lost %+.3f %% "
                    "(quartiles %+.3f..%+.3f)\n",
                    quantile(variant.frame_ms, 0.5), variant.reads, 100 * quantile(variant.rate_loss, 0.5),
                    100 * quantile(variant.rate_loss, 0.25), 100 * quantile(variant.rate_loss, 0.75));
        return;
    }
    if (variant.interval_ms == 0) {
        std::printf("no reader:        %.3f ms a frame (median of blocks; %.3f..%.3f)\n", quantile(variant.frame_ms, 0.5),
                    quantile(variant.frame_ms, 0), quantile(variant.frame_ms, 1));
        return;
    }
    std::printf("read every %4d ms: %.3f ms a frame; %lld reads; frame rate lost %+.3f %% (quartiles %+.3f..%+.3f); "
                "%.3f ms lost a read (quartiles %.3f..%.3f)\n",
                variant.interval_ms, quantile(variant.frame_ms, 0.5), variant.reads,
                100 * quantile(variant.rate_loss, 0.5), 100 * quantile(variant.rate_loss, 0.25),
                100 * quantile(variant.rate_loss, 0.75), quantile(variant.ms_per_read, 0.5),
                quantile(variant.ms_per_read, 0.25), quantile(variant.ms_per_read, 0.75));
    const double checker_reads = kCheckerReads;
    std::printf("  as the checker's %.0f reads in a %.0f s run: %.3f %% of the count (quartiles %.3f..%.3f)\n",
                checker_reads, kRun_ms / 1000, 100 * checker_reads * quantile(variant.ms_per_read, 0.5) / kRun_ms,
                100 * checker_reads * quantile(variant.ms_per_read, 0.25) / kRun_ms,
                100 * checker_reads * quantile(variant.ms_per_read, 0.75) / kRun_ms);
}

}  // namespace

int main(int argc, char** argv) {
    const bool presents = argc > 1 && std::string(argv[1]) == "presents";
    if (presents) {
        --argc;
        ++argv;
    }
    const double seconds = argc > 1 ? std::atof(argv[1]) : 240.0;
    const int interval_ms = presents ? kRecordPresents : argc > 2 ? std::atoi(argv[2]) : 500;
    const int short_interval_ms = presents ? 0 : argc > 3 ? std::atoi(argv[3]) : 10;
    if (seconds <= 0 || (!presents && (interval_ms < 1 || short_interval_ms < 1))) {
        std::fprintf(stderr, "usage: sampling_cost [SECONDS [INTERVAL_MS [SHORT_INTERVAL_MS]]] | presents [SECONDS]\n");
        return 2;
    }
    velmora::X11Display display;
    Reader reader;
    try {
        display.init_services();
        display.init_render_screen();
        velmora::open_benchmark_window(display);
        reader = start_reader(display.main_window_handle().window);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "sampling_cost: %s\n", error.what());
        return 1;
    }
    std::printf("%s\n", display.presentation_description().c_str());
    if (presents) {
        std::printf("blocks of %.0f ms: without and with the record of the presents (DAMAGE); order rotating; %.0f s\n",
                    kBlock_ms, seconds);
    } else {
        std::printf("blocks of %.0f ms: no reader, a read every %d ms, a read every %d ms; order rotating; %.0f s\n",
                    kBlock_ms, interval_ms, short_interval_ms, seconds);
    }
    std::fflush(stdout);

    velmora::PlasmaPalette palette;
    velmora::build_palette<double>(palette);
    std::array<Variant, 3> variants{Variant{0, {}, {}, {}}, Variant{interval_ms, {}, {}, {}},
                                    Variant{short_interval_ms, {}, {}, {}}};
    int exit_status = 0;
    try {
        const Clock::time_point end = Clock::now() + std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
        for (std::size_t round = 0; Clock::now() < end; ++round) {
            std::array<double, 3> block_ms{};
            std::array<long long, 3> frames{};
            std::array<std::int32_t, 3> reads{};
            for (std::size_t turn = 0; turn < 3; ++turn) {
                const std::size_t v = (round + turn) % 3;
                reads[v] = with_reader(reader, variants[v].interval_ms, [&] {
                    const Clock::time_point start = Clock::now();
                    do {
                        display.poll_window_event();
                        velmora::render_plasma_frame<double>(display, palette);
                        display.copy_surface_to_screen();
                        display.present_screen();
                        ++frames[v];
                        block_ms[v] = ms_between(start, Clock::now());
                    } while (block_ms[v] < kBlock_ms);
                });
            }
            const double unread_frame_ms = block_ms[0] / static_cast<double>(frames[0]);
            for (std::size_t v = 0; v < 3; ++v) {
                const double frame_ms = block_ms[v] / static_cast<double>(frames[v]);
                variants[v].frame_ms.push_back(frame_ms);
                if (v == 0) continue;
                variants[v].rate_loss.push_back(1 - unread_frame_ms / frame_ms);
                variants[v].reads += reads[v];
                const double lost_ms = block_ms[v] - static_cast<double>(frames[v]) * unread_frame_ms;
                variants[v].ms_per_read.push_back(reads[v] > 0 ? lost_ms / reads[v] : 0);
            }
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "sampling_cost: %s\n", error.what());
        exit_status = 1;
    }
    std::printf("rounds: %zu\n", variants[0].frame_ms.size());
    for (std::size_t v = 0; v < variants.size(); ++v) {
        if (presents && v == 2) {
            // A second block without anything beside it: the spread that the machine alone gives.
            using velmora::bench::quantile;
            std::printf("no reader again (control): frame rate lost %+.3f %% (quartiles %+.3f..%+.3f)\n",
                        100 * quantile(variants[v].rate_loss, 0.5), 100 * quantile(variants[v].rate_loss, 0.25),
                        100 * quantile(variants[v].rate_loss, 0.75));
        } else {
            print_variant(variants[v]);
        }
    }

    const std::int32_t quit = 0;
    if (write(reader.commands, &quit, sizeof quit) != sizeof quit) exit_status = 1;
    int reader_status = 0;
    waitpid(reader.pid, &reader_status, 0);
    if (!WIFEXITED(reader_status) || WEXITSTATUS(reader_status) != 0) exit_status = 1;
    display.release_display();
    display.release_services();
    return exit_status;
}
