// The real velmora binary under hostile conditions, each case on a private X server of its
// own: no display, an 8-bit screen (a 16-bit one: check_test.cpp), resizing and moving by
// another program without a window manager, signals, the X server dying mid-run, and no
// usable shared memory.
// Failures must be one line on stderr and status 1; nothing may crash or hang.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "private_x_server.hpp"
#include "check/frame_compare.hpp"
#include "velmora_process.hpp"

namespace {

void expect_one_line_failure(const xtest::RunResult& run, const std::string& names) {
    ASSERT_TRUE(run.finished) << "no end within the time allowed";
    EXPECT_TRUE(run.exited_with(1)) << "wait status " << run.wait_status;
    EXPECT_EQ(run.stderr_lines(), 1) << run.err;
    EXPECT_NE(run.err.find(names), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("Plasma 10 seconds benchmark - "), std::string::npos);
}

// The last frame velmora showed, as 0xRRGGBB, from the frame count in its caption.
velmora::check::ReferenceFrame expected_last_frame(const xtest::RunResult& run) {
    const std::optional<std::int64_t> frames = run.caption_count();
    if (!frames) ADD_FAILURE() << "no result caption: \"" << run.result_caption << "\"";
    return velmora::check::ReferenceFrame(velmora::check::periods_of_frame(frames.value_or(0)));
}

// Compares the 1280 x 720 pixels shown with the frame, channel by channel within `tolerance`.
void expect_shows_frame(const std::vector<std::uint32_t>& shown, const velmora::check::ReferenceFrame& frame,
                        int tolerance) {
    ASSERT_EQ(shown.size(), frame.rgb().size()) << "no picture was read";
    const velmora::check::ShownFrame picture =
        velmora::check::shown_from_rgb(velmora::kSurfaceWidth, velmora::kSurfaceHeight, shown);
    int reported = 0;
    const velmora::check::FrameCheck check = velmora::check::frame_difference(
        picture, frame.rgb(), velmora::kSurfaceWidth, velmora::kSurfaceHeight,
        [&](int x, int y, std::uint32_t got) {
            const std::uint32_t want = frame.rgb(x, y);
            bool close = true;
            for (int shift : {0, 8, 16}) {
                close = close && std::abs(static_cast<int>((want >> shift) & 0xFF) -
                                          static_cast<int>((got >> shift) & 0xFF)) <= tolerance;
            }
            if (!close && ++reported <= 5) {
                ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << std::hex << got << " not " << want;
            }
            return close;
        });
    EXPECT_EQ(check.differing, 0);
}

TEST(Faults, NoDisplayAtAll) {
    xtest::RunOptions options;  // DISPLAY and WAYLAND_DISPLAY unset
    options.give_up_s = 10;
    expect_one_line_failure(xtest::run_velmora(options), "XOpenDisplay failed: DISPLAY is not set");
}

TEST(Faults, EightBitScreenHasNoUsableColourMode) {
    const xtest::PrivateXServer server(8, false);
    ASSERT_TRUE(server.started());
    xtest::RunOptions options;
    options.display = server.display();
    options.give_up_s = 10;
    expect_one_line_failure(xtest::run_velmora(options), "no usable colour mode");
}

TEST(Faults, ResizeAndMoveByAnotherProgramWithoutAWindowManager) {
    const xtest::PrivateXServer server(24, false);
    ASSERT_TRUE(server.started());
    xtest::RunOptions options;
    options.display = server.display();
    options.read_last_frame = true;
    bool done = false;
    options.during_run = [&](pid_t, double since_startup_s, Display* probe, Window window) {
        if (!done && window != 0 && since_startup_s > 2) {
            XMoveResizeWindow(probe, window, 40, 30, 1500, 900);
            XSync(probe, False);
            done = true;
        }
    };
    const xtest::RunResult run = xtest::run_velmora(options);
    ASSERT_TRUE(run.exited_with(0)) << run.err;
    ASSERT_TRUE(done);
    EXPECT_EQ(run.geometry_at_result.x, 40);
    EXPECT_EQ(run.geometry_at_result.y, 30);
    EXPECT_EQ(run.geometry_at_result.width, 1500) << "the resize did not take effect";
    expect_shows_frame(run.last_frame, expected_last_frame(run), 0);
}

TEST(Faults, SignalsEndTheRunPromptlyByTheirDefaultAction) {
    const xtest::PrivateXServer server(24, true);
    ASSERT_TRUE(server.started());
    for (const int signal_number : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal_number));
        xtest::RunOptions options;
        options.display = server.display();
        options.watch_window = false;
        options.give_up_s = 15;
        std::optional<double> sent_s;
        options.during_run = [&](pid_t pid, double since_startup_s, Display*, Window) {
            if (!sent_s && since_startup_s > 1) {
                kill(pid, signal_number);
                sent_s = since_startup_s;
            }
        };
        const xtest::RunResult run = xtest::run_velmora(options);
        ASSERT_TRUE(run.finished && sent_s);
        ASSERT_TRUE(WIFSIGNALED(run.wait_status)) << "wait status " << run.wait_status << " " << run.err;
        EXPECT_EQ(WTERMSIG(run.wait_status), signal_number);
        EXPECT_FALSE(WCOREDUMP(run.wait_status));
        EXPECT_LT(*run.exit_s - (*run.startup_line_s + *sent_s), 1.0);
    }
}

TEST(Faults, XServerKilledDuringTheRun) {
    const xtest::PrivateXServer server(24, false);
    ASSERT_TRUE(server.started());
    xtest::RunOptions options;
    options.display = server.display();
    options.watch_window = false;
    options.give_up_s = 15;
    bool killed = false;
    options.during_run = [&](pid_t, double since_startup_s, Display*, Window) {
        if (!killed && since_startup_s > 1) {
            server.kill_now();
            killed = true;
        }
    };
    const xtest::RunResult run = xtest::run_velmora(options);
    ASSERT_TRUE(killed);
    expect_one_line_failure(run, "lost the connection to the X server");
    EXPECT_LT(*run.exit_s - *run.startup_line_s, 4.0);
}

// Without shared memory the frames go over the connection: the run still completes, shows
// the right picture and says which way it went. Either the server offers no MIT-SHM, or it
// cannot attach our segments because velmora lives in an IPC namespace of its own.
TEST(Faults, WithoutUsableSharedMemoryFramesGoOverTheConnection) {
    struct Case {
        const char* name;
        const char* xvfb_arguments;
        bool own_ipc_namespace;
        const char* says;
    };
    const Case cases[] = {
        {"server without MIT-SHM", "-extension MIT-SHM", false,
         "over the connection (no shared memory: MIT-SHM missing)"},
        {"own IPC namespace", "", true, "over the connection (no shared memory: attach refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xtest::RunOptions options;
        if (c.own_ipc_namespace) {
            // root can unshare directly; anyone else through a user namespace of their own.
            if (std::system("unshare --ipc true 2>/dev/null") == 0) {
                options.wrapper = {"unshare", "--ipc"};
            } else if (std::system("unshare --map-root-user --ipc true 2>/dev/null") == 0) {
                options.wrapper = {"unshare", "--map-root-user", "--ipc"};
            } else {
                ADD_FAILURE() << "unshare --ipc is not permitted here (it needs root or user namespaces)";
                continue;
            }
        }
        const xtest::PrivateXServer server(24, true, c.xvfb_arguments);
        ASSERT_TRUE(server.started());
        options.display = server.display();
        options.read_last_frame = true;
        const xtest::RunResult run = xtest::run_velmora(options);
        ASSERT_TRUE(run.exited_with(0)) << run.err;
        EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
        EXPECT_EQ(run.err, "");
        expect_shows_frame(run.last_frame, expected_last_frame(run), 0);
        // Seen from outside: velmora wrote every frame's pixels to its connection.
        const std::int64_t frames = run.caption_count().value_or(0);
        EXPECT_GE(run.written_bytes, frames * xtest::kFrameBytes) << frames << " frames";
    }
}

// A helper program beside the run (the flooder, the checker): its stdout, how it ended and
// its peak memory.
struct Helper {
    pid_t pid = 0;
    int out_fd = -1;
};

struct HelperEnd {
    bool ended = false;
    int wait_status = 0;
    std::string out;
    long peak_resident_kb = 0;
    bool exited_with(int status) const { return ended && WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == status; }
};

Helper start_helper(const std::vector<std::string>& argv, const std::string& display) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        setenv("DISPLAY", display.c_str(), 1);
        std::vector<char*> words;
        for (const std::string& word : argv) words.push_back(const_cast<char*>(word.c_str()));
        words.push_back(nullptr);
        execv(words[0], words.data());
        _exit(127);
    }
    close(out[1]);
    return {pid, out[0]};
}

// Waits at most `wait_s` for the helper's end, then kills it.
HelperEnd finish_helper(const Helper& helper, double wait_s) {
    HelperEnd end;
    if (helper.pid <= 0) return end;
    rusage usage{};
    for (int waited_ms = 0; waited_ms < wait_s * 1000; waited_ms += 50) {
        if (wait4(helper.pid, &end.wait_status, WNOHANG, &usage) == helper.pid) {
            end.ended = true;
            break;
        }
        usleep(50'000);
    }
    if (!end.ended) {
        kill(helper.pid, SIGKILL);
        wait4(helper.pid, &end.wait_status, 0, &usage);
    }
    end.peak_resident_kb = usage.ru_maxrss;
    char buffer[4096];
    for (ssize_t got; (got = read(helper.out_fd, buffer, sizeof buffer)) > 0;) end.out.append(buffer, static_cast<std::size_t>(got));
    close(helper.out_fd);
    return end;
}

struct FloodCase {
    std::string kind;   // as event_flooder names it; empty: no flood
    std::string phase;  // from when on
    long rate_per_s;    // 0: full speed
};

// The flooder's "full speed". Under AddressSanitizer every event velmora reads costs several
// times more (xcb allocates each one), and a flooder at full speed outruns it: a frame's
// completion then waits behind a backlog that drains only when the flood stops. There the
// table floods at a steady 200,000 a second, which the sanitized velmora still reads.
#if defined(VELMORA_TEST_SANITIZED)
constexpr long kFullSpeed_per_s = 200000;
#else
constexpr long kFullSpeed_per_s = 0;
#endif

struct FloodRun {
    xtest::RunResult velmora;
    HelperEnd checker;
    HelperEnd flooder;
};

// One run of velmora on a server of its own, watched by velmora-check from the start and
// flooded from the case's phase on by a program of its own.
FloodRun flood_run(const FloodCase& c) {
    FloodRun result;
    const xtest::PrivateXServer server(24, true);
    if (!server.started()) {
        ADD_FAILURE() << "the X server did not start";
        return result;
    }
    xtest::RunOptions options;
    options.display = server.display();
    options.watch_window = false;  // the checker watches; nothing else adds to the load
    Helper checker;
    Helper flooder;
    options.during_run = [&](pid_t, double, Display*, Window) {
        if (checker.pid != 0) return;
        checker = start_helper({VELMORA_CHECK_PATH, "--wait", "40"}, server.display());
        if (!c.kind.empty()) {
            const long rate_per_s = c.rate_per_s > 0 ? c.rate_per_s : kFullSpeed_per_s;
            flooder = start_helper({EVENT_FLOODER, c.kind, c.phase, std::to_string(rate_per_s), "40"},
                                   server.display());
        }
    };
    result.velmora = xtest::run_velmora(options);
    result.flooder = finish_helper(flooder, 5);
    result.checker = finish_helper(checker, 60);
    return result;
}

std::optional<long> number_after(const std::string& text, const std::string& pattern) {
    std::smatch match;
    if (!std::regex_search(text, match, std::regex(pattern))) return std::nullopt;
    return std::stol(match[1]);
}

// The checker here watches a velmora that it did not start, from when the test saw it run: it
// reads a valid picture to the end, but cannot read the program's processor time (nor, where it
// came after the first present, tie the count), so the run is no result (status 3).
// check_test runs velmora under floods beside a checker that starts it, to a confirmed count.
bool watched_to_the_end(const HelperEnd& checker) {
    const auto says = [&](const char* text) { return checker.out.find(text) != std::string::npos; };
    return checker.exited_with(3) && checker.out.rfind("picture valid: ", 0) == 0 &&
           (says("; work not measured: velmora-check did not start the program") ||
            says("; count not confirmed: the window showed a picture before the checker could watch its presents"));
}

// Another program's traffic at the window, of each kind, starting at each phase of the run:
// velmora still ends with status 0 and its result, velmora-check reads the picture through
// the run, finds it valid and its count tied to the presents, and neither's memory grows with the flood. The flooder must
// have started, sent what it says and ended well, or the case proves nothing. Each run has
// its own server, so that no backlog of one (openbox's included) reaches the next.
TEST(Faults, EventFloodsOfEveryKindFromEveryPhase) {
    std::vector<FloodCase> cases;
    for (const char* kind : {"close", "expose", "configure", "property-note", "focus", "map", "property"}) {
        for (const char* phase : {"created", "mapped", "running", "closing"}) cases.push_back({kind, phase, 0});
    }
    cases.push_back({"mixed", "running", 10000});
    // A backlog that meets velmora all at once during set-up: any round trip over the
    // window's connection would take all of it past the queue's bound.
    cases.push_back({"expose", "stopped", 0});
    // Xlib holds a queued event in about 200 bytes: 1,000 of them, velmora's bound, are 0.2 MB,
    // and a backlog that never drained would hold every event sent.
    constexpr long kQueuedEventBytes = 200;
    constexpr long kAllowedGrowthKb = 8 * 1024;

#if defined(VELMORA_TEST_SANITIZED)
    // AddressSanitizer keeps what is freed aside (256 MB by default) to catch its later use:
    // with a flood's millions of events through Xlib, the peak would measure that, not what
    // the programs hold. Without it the peak is what they hold, as in the plain build.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string options = (asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : std::string()) +
                                "quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
    setenv("ASAN_OPTIONS", options.c_str(), 1);
#endif
    const FloodRun quiet = flood_run({"", "", 0});
    ASSERT_TRUE(quiet.velmora.exited_with(0)) << quiet.velmora.err;
    ASSERT_TRUE(watched_to_the_end(quiet.checker)) << quiet.checker.out;
    const std::optional<std::int64_t> quiet_count = quiet.velmora.printed_count();
    std::printf("quiet: velmora peak %ld kB, velmora-check peak %ld kB; %s", quiet.velmora.peak_resident_kb,
                quiet.checker.peak_resident_kb, quiet.checker.out.c_str());

    for (const FloodCase& c : cases) {
        const std::string name = c.kind + " from " + c.phase + (c.rate_per_s > 0 ? " at " + std::to_string(c.rate_per_s) + "/s" : " at full speed");
        SCOPED_TRACE(name);
        const FloodRun run = flood_run(c);

        ASSERT_TRUE(run.flooder.exited_with(0)) << "the flooder did not run its course: wait status "
                                                << run.flooder.wait_status << ", " << run.flooder.out;
        const std::optional<long> sent = number_after(run.flooder.out, "event_flooder: ([0-9]+) events");
        ASSERT_TRUE(sent.has_value()) << run.flooder.out;
        // At full speed a second takes far more than 10,000; at a steady rate most of what
        // the rate asks for nine seconds.
        const long least = c.rate_per_s > 0 ? c.rate_per_s * 9 * 8 / 10 : 10000;
        ASSERT_GE(*sent, least) << "events sent: without the flood the case proves nothing";

        ASSERT_TRUE(run.velmora.exited_with(0)) << "wait status " << run.velmora.wait_status << ": " << run.velmora.err;
        const std::optional<std::int64_t> count = run.velmora.printed_count();
        EXPECT_GT(count.value_or(0), 0) << run.velmora.out;
        const long growth_kb = run.velmora.peak_resident_kb - quiet.velmora.peak_resident_kb;
        EXPECT_LE(growth_kb, 32 * 1024) << "velmora's peak memory beyond the quiet run's, kB";
        EXPECT_LE(growth_kb, kAllowedGrowthKb)
            << "velmora's memory grew with the flood: " << *sent << " events sent would hold "
            << *sent * kQueuedEventBytes / 1024 << " kB queued";

        EXPECT_TRUE(watched_to_the_end(run.checker)) << run.checker.out;
        const std::optional<long> frames = number_after(run.checker.out, "picture valid: ([0-9]+) frames checked");
        EXPECT_TRUE(frames.has_value() && *frames >= 15) << run.checker.out;
        EXPECT_LE(run.checker.peak_resident_kb - quiet.checker.peak_resident_kb, 32 * 1024)
            << "velmora-check's peak memory beyond the quiet run's, kB";
        std::printf("%s: %ld events; count %ld (quiet %ld); velmora peak %ld kB; velmora-check peak %ld kB; %s",
                    name.c_str(), *sent, static_cast<long>(count.value_or(0)),
                    static_cast<long>(quiet_count.value_or(0)), run.velmora.peak_resident_kb,
                    run.checker.peak_resident_kb, run.checker.out.c_str());
        std::fflush(stdout);
    }
}

}  // namespace
