// Running the program under watch: started with its stdout on a pipe, its lines relayed to
// ours as they come by a thread that owns what it records, and waited for. The record is
// read only after the thread is joined.
#pragma once

#include <sys/types.h>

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
    // Starts `program` (searched on PATH); started() tells whether it could be, error() why not.
    explicit ChildProcess(const std::vector<std::string>& program);
    ~ChildProcess();  // waits for the program and the relay
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    const std::string& error() const { return error_; }

    // Whether the program has ended, without waiting.
    bool ended();
    // Waits for the program's end and the relay's; returns the wait status.
    int wait();
    // Valid after wait().
    const RelayedLines& lines() const { return lines_; }

private:
    pid_t pid_ = -1;
    bool ended_ = false;
    int wait_status_ = 0;
    std::thread relay_;
    RelayedLines lines_;
    std::string error_;
};

// "status 3" or "signal 9", from a wait status.
std::string describe_wait_status(int wait_status);
// The exit status as a shell reports it: the status, or 128 + the signal.
int shell_status(int wait_status);

}  // namespace velmora::check
