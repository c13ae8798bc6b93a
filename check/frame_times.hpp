// Frame times of one run from the X server's record of its presents: the summary that people
// who compare graphics performance read (percentiles, lows), its verdict line, and the
// PresentMon-style CSV of the presents. Plain values only; no X types.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "check/present_record.hpp"

namespace velmora::check {

// The time from each present of the timed run to the next, in ms, on the X server's clock
// (`Present::server_ms`, which wraps after 2^32 ms): one fewer than the presents. The receipt
// clock is not used: the checker takes events in bursts around its picture reads, so receipt
// times carry its own delays.
std::vector<double> frame_times_ms(const std::vector<Present>& presents);

// Percentiles by the nearest-rank rule: the p-th percentile of n values is the value at rank
// ceil(p / 100 * n) of them in ascending order (rank 1 at least). The median is the 50th
// percentile by the same rule, so for an even n the lower of the two middle values.
// A "low" is the mean of the slowest ceil(share * n) frame times (at least one), as frames a
// second (1000 / mean ms).
struct FrameTimeSummary {
    std::size_t frames = 0;  // frame times measured
    double median_ms = 0;
    double p99_ms = 0;
    double p999_ms = 0;
    double low_1_percent_fps = 0;
    double low_0_1_percent_fps = 0;
    double longest_ms = 0;
    std::size_t longer_than_twice_median = 0;  // frame times > 2 × median_ms
};

// None when there is no frame time (fewer than two presents).
std::optional<FrameTimeSummary> summarise_frame_times(const std::vector<double>& frame_times_ms);

// "frame times: median 9.0 ms, 99th percentile 12.0 ms, 1 % low 79 fps, longest 25.0 ms,
// 2 longer than twice the median"
std::string frame_times_line(const FrameTimeSummary& summary);

// The summary of a run's record, or why there is none, and the verdict's line about it.
struct FrameTimesOutcome {
    std::optional<FrameTimeSummary> summary;
    std::string not_measured;  // why there is no summary; empty when there is one
    std::string line;          // "frame times: median ..." or "frame times: not measured: ..."
};
FrameTimesOutcome frame_times_of(const PresentRecord& record);

// Who presented, for the CSV's Application and ProcessID columns.
struct PresentingProcess {
    std::string application;         // empty: not known
    std::optional<long> process_id;  // none: not known
};

// The name of the program a --run command line starts: its file name, or under wine the
// Windows program's ("velmora.exe" of "wine build/velmora.exe").
std::string application_name(const std::vector<std::string>& command);

// One row per present of the timed run in PresentMon's CSV layout (its 1.x columns).
// TimeInSeconds counts from the first present of the timed run on the server's clock;
// MsBetweenPresents is the frame time before the present ("NA" on the first row, whose
// previous present is not one of the run's). Columns velmora has no true value for read "NA".
std::string presentmon_csv(const std::vector<Present>& presents, const PresentingProcess& process);

}  // namespace velmora::check
