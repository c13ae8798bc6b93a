// The processor time a watched program used, from /proc: the whole process (its ended
// threads included) and each live thread by name, and how many cores' work its own drawing
// took between two readings, the platform's threads (wine's Direct3D thread, Mesa's) set
// apart. Reading is Linux's /proc; the arithmetic is on plain values.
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
    double cpu_s = 0;    // the whole process, ended threads included
    std::vector<ThreadTime> threads;
};

// The fields of a /proc/.../stat file from the third (the state) on, read after the command
// name, which may hold blanks and parentheses; none when the file is gone or has no name.
std::optional<std::vector<std::string>> stat_fields(const std::string& stat_path);

// None when the process is gone or /proc cannot be read.
std::optional<ProcessTimes> read_process_times(pid_t pid);

// Threads that the platform starts for its own work: wine's Direct3D command thread, Mesa's
// rasterizer and disk-cache threads.
bool platform_thread(const std::string& name);

// How many cores' work the program's own part of the run was between the readings: the
// process's time (ended threads included) less that of platform threads, over the time of its
// busiest thread. One thread doing it all gives 1, whatever else loads the machine; 0 when no
// thread used a measurable time.
double drawing_cores(const ProcessTimes& start, const ProcessTimes& end);

// The most an honest build shows over a run: one thread, plus clock-tick rounding and the
// little that other threads of the program's runtime do.
inline constexpr double kMostCores = 1.25;

}  // namespace velmora::check
