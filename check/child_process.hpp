// Running the program under watch: started in a process group of its own with its stdout on
// a pipe, its lines relayed to ours as they come by a thread that owns what it records,
// waited for within a bound, and ended with everything it started when the checker stops
// early. The record is read only after the thread is joined.
#pragma once

#include <sys/types.h>

#include <ctime>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmora::check {

// What the relay saw: velmora's start-up line and its result line, when it printed them.
struct RelayedLines {
    std::optional<std::string> startup_line;  // the first line, when it starts "velmora: "
    std::optional<std::string> result_line;   // the line that starts with the result prefix
};

class ChildProcess {
public:
    // Starts `program` (searched on PATH) as the leader of a new process group;
    // started() tells whether it could be, error() why not.
    explicit ChildProcess(const std::vector<std::string>& program);
    ~ChildProcess();  // ends the program's group if it still runs, then joins the relay
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    const std::string& error() const { return error_; }
    // The program's pid, which is also its process group's id; -1 when it did not start.
    pid_t pid() const { return pid_; }

    // Whether the program has ended, without waiting.
    bool ended();
    // Waits at most `wait_s` for the program's end (and then its relay's); its wait status,
    // or none when it still runs. `interrupted` is asked between looks and stops the wait.
    template <typename Interrupted>
    std::optional<int> wait_for(double wait_s, Interrupted interrupted);
    std::optional<int> wait_for(double wait_s) {
        return wait_for(wait_s, [] { return false; });
    }
    // Ends the program and what it started: SIGTERM to its process group, SIGKILL to the
    // group after `grace_s` if the program is still there; returns its wait status.
    int end(double grace_s = 2.0);
    // Valid once the program has ended.
    const RelayedLines& lines() const { return lines_; }
    int wait_status() const { return wait_status_; }

private:
    bool look();  // one non-blocking wait; true once ended
    void finish_relay();

    pid_t pid_ = -1;
    bool ended_ = false;
    int wait_status_ = 0;
    int stop_relay_ = -1;  // write end of the pipe that tells the relay to stop
    int stop_relay_read_ = -1;
    std::atomic<bool> relay_done_{false};
    std::thread relay_;
    RelayedLines lines_;
    std::string error_;
};

template <typename Interrupted>
std::optional<int> ChildProcess::wait_for(double wait_s, Interrupted interrupted) {
    constexpr double kLook_s = 0.02;
    for (double waited_s = 0; !look(); waited_s += kLook_s) {
        if (waited_s >= wait_s || interrupted()) return std::nullopt;
        const timespec pause{0, static_cast<long>(kLook_s * 1e9)};
        nanosleep(&pause, nullptr);
    }
    finish_relay();
    return wait_status_;
}

// "status 3" or "signal 9", from a wait status.
std::string describe_wait_status(int wait_status);
// The exit status as a shell reports it: the status, or 128 + the signal.
int shell_status(int wait_status);

}  // namespace velmora::check
