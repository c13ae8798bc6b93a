// /proc/<pid>/stat fields 14 to 17 (utime, stime, cutime, cstime) in clock ticks and
// /proc/<pid>/task/<tid>/{stat,comm}; the tree from every process's parent (field 4).

#include "check/cpu_use.hpp"

#include <sys/prctl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace velmora::check {
namespace {

// Ticks are converted with the kernel's clock-tick rate; at 100 ticks per second, for instance,
// "250" becomes 2.5 seconds.
double ticks_to_s(const std::string& ticks) {
    return std::stod(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// utime and stime are fields 14 and 15, cutime and cstime 16 and 17: the 12th to 15th from
// the state on. `with_children` adds what ended children left.
std::optional<double> cpu_seconds(const std::filesystem::path& stat_path, bool with_children) {
    const std::optional<std::vector<std::string>> fields = stat_fields(stat_path.string());
    // Fifteen fields are needed so that index 14 (cstime) exists even when `with_children` is
    // false.
    if (!fields || fields->size() < 15) return std::nullopt;
    double seconds = ticks_to_s((*fields)[11]) + ticks_to_s((*fields)[12]);
    if (with_children) seconds += ticks_to_s((*fields)[13]) + ticks_to_s((*fields)[14]);
    return seconds;
}

// Every process below `root`, `root` included, by the parents /proc names.
std::vector<pid_t> tree_of(pid_t root) {
    // Keyed by parent pid, so one parent can map to several children.
    std::multimap<pid_t, pid_t> children;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        // Only numeric entries are processes; names such as "self" are skipped.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::optional<std::vector<std::string>> fields = stat_fields((entry.path() / "stat").string());
        if (!fields || fields->size() < 2) continue;
        children.emplace(static_cast<pid_t>(std::stol((*fields)[1])), static_cast<pid_t>(std::stol(name)));
    }
    // The list grows while it is walked, breadth first. An index is used rather than an iterator,
    // because push_back may invalidate iterators.
    std::vector<pid_t> tree{root};
    for (std::size_t i = 0; i < tree.size(); ++i) {
        const auto [from, to] = children.equal_range(tree[i]);
        for (auto it = from; it != to; ++it) tree.push_back(it->second);
    }
    return tree;
}

}  // namespace

std::optional<std::vector<std::string>> stat_fields(const std::string& stat_path) {
    std::ifstream file(stat_path);
    std::string text;
    if (!std::getline(file, text)) return std::nullopt;
    // The last ')' is used, so a name like "a) b" still ends at the right place: "7 (a) b) S 1"
    // yields fields "S", "1".
    const std::size_t name_end = text.rfind(')');
    if (name_end == std::string::npos) return std::nullopt;
    std::istringstream stream(text.substr(name_end + 1));
    std::vector<std::string> fields;
    for (std::string field; stream >> field;) fields.push_back(field);
    return fields;
}

std::optional<ProcessTimes> read_descendant_times(pid_t ancestor) {
    ProcessTimes times;
    for (const pid_t pid : tree_of(ancestor)) {
        // The ancestor is left out, so the checker's own time is never added.
        if (pid == ancestor) continue;
        const std::filesystem::path process = "/proc/" + std::to_string(pid);
        // The process total includes ended children's time; its threads below count only their own
        // time, so adding both would count twice.
        const std::optional<double> total = cpu_seconds(process / "stat", true);
        if (!total) continue;  // ended meanwhile
        times.cpu_s += *total;
        ++times.processes;
        std::error_code error;
        for (const auto& task : std::filesystem::directory_iterator(process / "task", error)) {
            const std::optional<double> own = cpu_seconds(task.path() / "stat", false);
            if (!own) continue;
            ThreadTime thread;
            thread.tid = std::stol(task.path().filename().string());
            std::ifstream comm(task.path() / "comm");
            std::getline(comm, thread.name);
            thread.cpu_s = *own;
            times.threads.push_back(thread);
        }
    }
    // When every descendant ended before its stat was read, there is nothing to report.
    if (times.processes == 0) return std::nullopt;
    return times;
}

bool platform_thread(const std::string& name) {
    // "llvmpipe-" is matched as a prefix and ":disk$" anywhere in the name.
    return name == "wined3d_cs" || name.rfind("llvmpipe-", 0) == 0 || name.find(":disk$") != std::string::npos;
}

void adopt_orphans() {
    // This applies to the calling process, so orphans below it are reparented here rather than to
    // init.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
}

}  // namespace velmora::check
