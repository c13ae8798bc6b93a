// _NET_WM_PID against the started program's process group and, for a process that left it,
// its line of parents in /proc.

#include "check/window_owner.hpp"

#include <unistd.h>

#include <string>
#include <vector>

#include "check/cpu_use.hpp"
#include "x11_window_query/window_query.hpp"

namespace velmora::check {
namespace {

// The parent named in /proc/PID/stat (its fourth field), 0 when the process is gone.
pid_t parent_of(pid_t pid) {
    const std::optional<std::vector<std::string>> fields = stat_fields("/proc/" + std::to_string(pid) + "/stat");
    if (!fields || fields->size() < 2) return 0;
    try {
        return static_cast<pid_t>(std::stol((*fields)[1]));
    } catch (...) {
        return 0;
    }
}

bool descends_from(pid_t pid, pid_t ancestor) {
    for (int depth = 0; depth < 64 && pid > 1; ++depth) {
        if (pid == ancestor) return true;
        pid = parent_of(pid);
    }
    return false;
}

}  // namespace

bool window_of_program(Display* display, Window window, pid_t program) {
    const std::vector<unsigned long> pid = xquery::cardinals(display, window, "_NET_WM_PID");
    if (pid.size() != 1) return true;
    const auto named = static_cast<pid_t>(pid[0]);
    if (named <= 0) return false;
    return named == program || getpgid(named) == program || descends_from(named, program);
}

}  // namespace velmora::check
