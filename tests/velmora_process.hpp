// Runs the real velmora binary as a user would and watches it from outside: its lines on
// stdout and stderr, its window and caption (through a separate X connection), the pixels
// it shows during the closing pause, and how it ends.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "x_test_support.hpp"

namespace xtest {

struct RunOptions {
    std::string display;  // DISPLAY for velmora; empty: DISPLAY and WAYLAND_DISPLAY unset
    std::vector<std::pair<std::string, std::string>> environment;  // added to velmora's
    std::string binary;  // the program to run; empty: $VELMORA_BINARY
    std::vector<std::string> wrapper;  // a command that runs velmora, e.g. {"unshare", "--ipc"}
    bool watch_window = true;      // find the window and follow its caption
    bool read_last_frame = false;  // read the client area once the result caption shows
    // Called about every 10 ms while velmora runs, with its pid, the seconds since the
    // start-up line (or -1 before it), and the window (or 0 before it is found).
    std::function<void(pid_t pid, double since_startup_s, Display* probe, Window window)> during_run;
    double give_up_s = 40;
    pid_t x_server_pid = 0;  // the server's pid, to watch the segments it attaches; 0: not watched
};

struct RunResult {
    int wait_status = 0;  // as waitpid reports it
    bool finished = false;
    std::string out;
    std::string err;
    std::optional<double> startup_line_s;  // seconds from launch
    std::optional<double> window_s;    // the window found (it may not be mapped yet)
    std::optional<double> viewable_s;  // first seen viewable by this observer
    std::optional<double> result_s;
    std::optional<double> exit_s;
    // The X server's own times (ms) of what the window manager and velmora did, free of this
    // observer's delays: the window manager's list of clients growing by velmora's window
    // (before the window is mapped, so before the clock starts), the result caption set, and
    // the list shrinking once velmora has destroyed its window.
    std::optional<unsigned long> listed_ms;
    std::optional<unsigned long> result_caption_ms;
    std::optional<unsigned long> unlisted_ms;
    std::string result_caption;
    std::vector<std::uint32_t> last_frame;  // 0xRRGGBB, 1280 x 720, when asked for
    Geometry geometry_at_result{};
    long peak_resident_kb = 0;  // the process's VmHWM at its end, when it finished
    // The bytes velmora wrote (to its X connection, and its lines), as last seen while it ran
    // (-1: never read); with x_server_pid, the most segments made by velmora and attached by
    // the server seen at once.
    long long written_bytes = -1;
    int segments_attached_by_server = 0;

    bool exited_with(int status) const;
    int stderr_lines() const;
    // The frame count of the first result line on stdout, and of the result caption; none
    // where there is no such text.
    std::optional<std::int64_t> printed_count() const;
    std::optional<std::int64_t> caption_count() const;
};

RunResult run_velmora(const RunOptions& options);

}  // namespace xtest
