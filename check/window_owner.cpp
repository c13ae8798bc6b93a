// _NET_WM_PID against the started program's process group and, for a process that left it,
// its line of parents in /proc.

#include "check/window_owner.hpp"

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "x11_window_query/window_query.hpp"

namespace velmora::check {
namespace {

// The parent named in /proc/PID/stat, 0 when the process is gone. The command name, in
// parentheses, may itself hold spaces and parentheses: the fields follow its last ')'.
pid_t parent_of(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(file, stat)) return 0;
    const std::size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos || name_end + 4 > stat.size()) return 0;
    // ") S PPID ...": the state, then the parent.
    try {
        return static_cast<pid_t>(std::stol(stat.substr(name_end + 4)));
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
