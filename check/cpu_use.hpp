// The processor time a watched program used, from /proc: every process it started (and what
// those started), each live thread by name, and what processes that ended left in their
// parents' accounts. Reading is Linux's /proc; the arithmetic on the readings is in
// work_check. Plain values only.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace velmora::check {

struct ThreadTime {
    long tid = 0;
    std::string name;
    double cpu_s = 0;  // user and system time
};

struct ProcessTimes {
    // Every process of the tree: its own time (its ended threads included) and what its
    // children that ended and were waited for used.
    double cpu_s = 0;
    std::vector<ThreadTime> threads;  // the live threads of every process of the tree
    int processes = 0;
};

// The fields of a /proc/.../stat file from the third (the state) on, read after the command
// name, which may hold blanks and parentheses; none when the file is gone or has no name.
std::optional<std::vector<std::string>> stat_fields(const std::string& stat_path);

// Every process below `ancestor`, not `ancestor` itself: velmora-check passes its own pid, so
// that the program it started, what that started, and the orphans it adopted (adopt_orphans)
// are all counted. None when no such process is left or /proc cannot be read.
std::optional<ProcessTimes> read_descendant_times(pid_t ancestor);

// Threads that the platform starts for its own work: wine's Direct3D command thread, Mesa's
// rasterizer and disk-cache threads. The name alone proves nothing (any program can name its
// threads so): work_check sets them aside only beside a drawing thread that did the whole
// drawing on its own.
bool platform_thread(const std::string& name);

// Makes this process the reaper of orphans below it, so that a process that the program
// started and left behind stays in the program's tree.
void adopt_orphans();

}  // namespace velmora::check
