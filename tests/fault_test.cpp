// The real velmora binary under hostile conditions, each case on a private X server of its
// own: no display, an 8-bit screen (a 16-bit one: check_test.cpp), resizing and moving by
// another program without a window manager, signals, the X server dying mid-run, and no
// usable shared memory.
// Failures must be one line on stderr and status 1; nothing may crash or hang.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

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
velmora::check::ReferenceFrame expected_last_frame(const std::string& caption) {
    const std::int64_t frames = std::stoll(caption.substr(caption.rfind(' ') + 1));
    return velmora::check::ReferenceFrame(velmora::check::periods_of_frame(frames));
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
    expect_shows_frame(run.last_frame, expected_last_frame(run.result_caption), 0);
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
        expect_shows_frame(run.last_frame, expected_last_frame(run.result_caption), 0);
        // Seen from outside: velmora wrote every frame's pixels to its connection.
        const long long frames = std::stoll(run.result_caption.substr(run.result_caption.rfind(' ') + 1));
        EXPECT_GE(run.written_bytes, frames * xtest::kFrameBytes) << frames << " frames";
    }
}

// Another program's traffic at the window for the whole run (close requests, other client
// messages, forged repaint and configure notes, property changes), at full speed and at a
// steady 10,000 a second, beside a quiet run: the run still ends with status 0, the result
// and the right picture, and its peak memory stays within 32 MB of the quiet run's. Each run
// has its own server, so that no backlog of one (openbox's included) reaches the next.
TEST(Faults, EventFloodFromAnotherProgram) {
    const char* flooder = EVENT_FLOODER;
    struct Case {
        const char* name;
        long rate_per_s;  // -1: no flood, 0: full speed
    };
    const Case cases[] = {{"quiet", -1}, {"full speed", 0}, {"10,000 a second", 10000}};
    long quiet_peak_kb = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const xtest::PrivateXServer server(24, true);
        ASSERT_TRUE(server.started());
        xtest::RunOptions options;
        options.display = server.display();
        options.read_last_frame = true;
        pid_t flooder_pid = 0;
        // From the start-up line on, when the window is on screen, to the end of the run.
        options.during_run = [&](pid_t, double since_startup_s, Display*, Window) {
            if (c.rate_per_s < 0 || flooder_pid != 0 || since_startup_s < 0) return;
            flooder_pid = fork();
            if (flooder_pid == 0) {
                setenv("DISPLAY", server.display().c_str(), 1);
                const std::string rate = std::to_string(c.rate_per_s);
                execl(flooder, flooder, rate.c_str(), "30", static_cast<char*>(nullptr));
                _exit(127);
            }
        };
        const xtest::RunResult run = xtest::run_velmora(options);
        if (flooder_pid > 0) {
            kill(flooder_pid, SIGTERM);
            waitpid(flooder_pid, nullptr, 0);
        }
        ASSERT_TRUE(run.exited_with(0)) << run.err;
        ASSERT_TRUE(std::regex_match(run.result_caption, std::regex("Plasma 10 seconds benchmark - [1-9][0-9]*")));
        expect_shows_frame(run.last_frame, expected_last_frame(run.result_caption), 0);
        if (c.rate_per_s < 0) quiet_peak_kb = run.peak_resident_kb;
        EXPECT_LE(run.peak_resident_kb, quiet_peak_kb + 32 * 1024) << "peak resident memory, kB";
        std::printf("%s: %s, peak resident memory %ld kB\n", c.name, run.result_caption.c_str(),
                    run.peak_resident_kb);
    }
}

}  // namespace
