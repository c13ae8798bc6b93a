// /proc/<pid>/stat and /proc/<pid>/task/<tid>/{stat,comm}: fields 14 and 15 (utime, stime)
// in clock ticks, read after the command name, which may hold blanks and parentheses.

#include "check/cpu_use.hpp"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace velmora::check {
namespace {

std::optional<double> cpu_seconds(const std::filesystem::path& stat_path) {
    const std::optional<std::vector<std::string>> fields = stat_fields(stat_path.string());
    // utime and stime are fields 14 and 15, the 12th and 13th from the state on.
    if (!fields || fields->size() < 13) return std::nullopt;
    const double ticks = std::stod((*fields)[11]) + std::stod((*fields)[12]);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

std::optional<std::vector<std::string>> stat_fields(const std::string& stat_path) {
    std::ifstream file(stat_path);
    std::string text;
    if (!std::getline(file, text)) return std::nullopt;
    const std::size_t name_end = text.rfind(')');
    if (name_end == std::string::npos) return std::nullopt;
    std::istringstream stream(text.substr(name_end + 1));
    std::vector<std::string> fields;
    for (std::string field; stream >> field;) fields.push_back(field);
    return fields;
}

std::optional<ProcessTimes> read_process_times(pid_t pid) {
    const std::filesystem::path process = "/proc/" + std::to_string(pid);
    ProcessTimes times;
    const std::optional<double> total = cpu_seconds(process / "stat");
    if (!total) return std::nullopt;
    times.cpu_s = *total;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(process / "task", error)) {
        const std::optional<double> own = cpu_seconds(task.path() / "stat");
        if (!own) continue;  // ended meanwhile
        ThreadTime thread;
        thread.tid = std::stol(task.path().filename().string());
        std::ifstream comm(task.path() / "comm");
        std::getline(comm, thread.name);
        thread.cpu_s = *own;
        times.threads.push_back(thread);
    }
    return times;
}

bool platform_thread(const std::string& name) {
    return name == "wined3d_cs" || name.rfind("llvmpipe-", 0) == 0 || name.find(":disk$") != std::string::npos;
}

double drawing_cores(const ProcessTimes& start, const ProcessTimes& end) {
    std::map<long, double> started;
    for (const ThreadTime& thread : start.threads) started[thread.tid] = thread.cpu_s;
    double platform_s = 0;
    double busiest_s = 0;
    for (const ThreadTime& thread : end.threads) {
        const auto before = started.find(thread.tid);
        const double used_s = thread.cpu_s - (before != started.end() ? before->second : 0.0);
        if (platform_thread(thread.name)) {
            platform_s += used_s;
        } else {
            busiest_s = std::max(busiest_s, used_s);
        }
    }
    if (busiest_s <= 0) return 0;
    return (end.cpu_s - start.cpu_s - platform_s) / busiest_s;
}

}  // namespace velmora::check
