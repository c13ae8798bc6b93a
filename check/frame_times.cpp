// Frame-time statistics with integer ranks (no rounding of p / 100 * n in floating point) and
// the CSV written in the C locale's number format, which PresentMon's readers expect.

#include "check/frame_times.hpp"

#include <algorithm>
#include <cstdio>
#include <numeric>

namespace velmora::check {
namespace {

// Rank (1-based) of the per_mille-th thousandth of n sorted values: ceil(per_mille * n / 1000),
// at least 1.
std::size_t nearest_rank(std::size_t per_mille, std::size_t n) {
    return std::max<std::size_t>(1, (per_mille * n + 999) / 1000);
}

// Frames a second of the mean of the slowest ceil(per_mille * n / 1000) values of `ascending`.
double low_fps(const std::vector<double>& ascending, std::size_t per_mille) {
    const std::size_t slowest = nearest_rank(per_mille, ascending.size());
    const double sum_ms = std::accumulate(ascending.end() - static_cast<std::ptrdiff_t>(slowest), ascending.end(), 0.0);
    const double mean_ms = sum_ms / static_cast<double>(slowest);
    return mean_ms > 0 ? 1000.0 / mean_ms : 0.0;  // 0: all of them within one tick of the ms clock
}

std::string formatted(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// A CSV field as RFC 4180 quotes it when it must.
std::string csv_field(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string base_name(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::vector<double> frame_times_ms(const std::vector<Present>& presents) {
    std::vector<double> times;
    for (std::size_t i = 1; i < presents.size(); ++i) {
        // Unsigned difference: right across the wrap of the server's 32-bit clock.
        const std::uint32_t elapsed_ms = presents[i].server_ms - presents[i - 1].server_ms;
        times.push_back(static_cast<double>(elapsed_ms));
    }
    return times;
}

std::optional<FrameTimeSummary> summarise_frame_times(const std::vector<double>& frame_times_ms) {
    if (frame_times_ms.empty()) return std::nullopt;
    std::vector<double> ascending = frame_times_ms;
    std::sort(ascending.begin(), ascending.end());
    const std::size_t n = ascending.size();
    FrameTimeSummary summary;
    summary.frames = n;
    summary.median_ms = ascending[nearest_rank(500, n) - 1];
    summary.p99_ms = ascending[nearest_rank(990, n) - 1];
    summary.p999_ms = ascending[nearest_rank(999, n) - 1];
    summary.low_1_percent_fps = low_fps(ascending, 10);
    summary.low_0_1_percent_fps = low_fps(ascending, 1);
    summary.longest_ms = ascending.back();
    summary.longer_than_twice_median = static_cast<std::size_t>(
        std::count_if(ascending.begin(), ascending.end(), [&](double ms) { return ms > 2 * summary.median_ms; }));
    return summary;
}

std::string frame_times_line(const FrameTimeSummary& summary) {
    return "frame times: median " + formatted("%.1f", summary.median_ms) + " ms, 99th percentile " +
           formatted("%.1f", summary.p99_ms) + " ms, 1 % low " + formatted("%.0f", summary.low_1_percent_fps) +
           " fps, longest " + formatted("%.1f", summary.longest_ms) + " ms, " +
           std::to_string(summary.longer_than_twice_median) + " longer than twice the median";
}

FrameTimesOutcome frame_times_of(const PresentRecord& record) {
    FrameTimesOutcome outcome;
    if (!record.available) {
        outcome.not_measured = record.unavailable_reason.empty() ? "the X server gave no record of the presents"
                                                                 : record.unavailable_reason;
    } else {
        outcome.summary = summarise_frame_times(frame_times_ms(record.timed_run));
        if (!outcome.summary) outcome.not_measured = "fewer than two presents in the timed run";
    }
    outcome.line = outcome.summary ? frame_times_line(*outcome.summary)
                                   : "frame times: not measured: " + outcome.not_measured;
    return outcome;
}

std::string application_name(const std::vector<std::string>& command) {
    if (command.empty()) return {};
    const std::string program = base_name(command[0]);
    if (program.rfind("wine", 0) == 0 && command.size() > 1) return base_name(command[1]);
    return program;
}

std::string presentmon_csv(const std::vector<Present>& presents, const PresentingProcess& process) {
    std::string csv =
        "Application,ProcessID,SwapChainAddress,Runtime,SyncInterval,AllowsTearing,PresentFlags,PresentMode,Dropped,"
        "TimeInSeconds,MsBetweenPresents,MsBetweenDisplayChange,MsInPresentAPI,MsUntilRenderComplete,"
        "MsUntilDisplayed\n";
    const std::string application = process.application.empty() ? "NA" : csv_field(process.application);
    const std::string process_id = process.process_id ? std::to_string(*process.process_id) : "NA";
    for (std::size_t i = 0; i < presents.size(); ++i) {
        const std::uint32_t since_first_ms = presents[i].server_ms - presents.front().server_ms;
        const std::string between =
            i == 0 ? "NA" : formatted("%.3f", static_cast<double>(presents[i].server_ms - presents[i - 1].server_ms));
        // Every build presents at once, not on the vertical refresh: sync interval 0. No swap
        // chain, runtime, flags or mode of Windows' own reaches the X server, nor when the
        // picture reached the display.
        csv += application + "," + process_id + ",NA,NA,0,NA,NA,NA,NA," +
               formatted("%.3f", static_cast<double>(since_first_ms) / 1000.0) + "," + between + ",NA,NA,NA,NA\n";
    }
    return csv;
}

}  // namespace velmora::check
