// The work behind each present: the processor time of the program's drawing thread per counted
// present, over the timed run and between reads, held against a floor that velmora-check
// measures on the same machine in the same run (what the frame's sines alone cost here), and
// how many cores' work the run was. Readings in, figures and words out; no X, no /proc.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "check/cpu_use.hpp"

namespace velmora::check {

// The processor time of one frame's sines, 2 x 1279 x 719 + 719 calls of this C library's
// sinf as the frame makes them, on this thread: the best of `repetitions`, in ms. Every frame
// must compute them afresh, so no honest program presents a frame for less.
double measure_sines_floor_ms(int repetitions);

// What the program's threads did between two readings.
struct WorkFigures {
    double drawing_s = 0;  // the busiest thread that is not a platform thread
    double busiest_s = 0;  // the busiest thread of all
    double platform_s = 0; // threads named like the platform's (wined3d_cs, llvmpipe-*)
    double total_s = 0;    // every process of the program, ended threads and children included
    // Cores' work: the total less the platform's threads over the drawing thread; 0 when the
    // drawing thread used no measurable time.
    double cores() const { return drawing_s > 0 ? (total_s - platform_s) / drawing_s : 0; }
    // The same with no thread set aside by its name.
    double cores_by_time_alone() const { return busiest_s > 0 ? total_s / busiest_s : 0; }
};
WorkFigures work_between(const ProcessTimes& start, const ProcessTimes& end);

// The most an honest build shows over a run: one thread, plus clock-tick rounding and the
// little that other threads of the program's runtime do.
inline constexpr double kMostCores = 1.25;
// Names are trusted to set the platform's threads aside only beside a drawing thread that did
// this many times the floor's work a present on its own: an honest build does 1.6 to 1.8 times
// it natively (where no platform thread runs) and 2.7 to 3.4 times under wine, while a program
// that hands a share of each frame to a thread named like the platform's leaves its drawing
// thread below it, and its cores are then counted by their time alone.
inline constexpr double kTrustNamesFromFloors = 1.5;
// Intervals between reads with fewer presents than this are too short for the clock ticks
// that /proc counts in (10 ms) to judge.
inline constexpr std::int64_t kLeastIntervalPresents = 10;

struct WorkSpan {
    ProcessTimes start, end;
    std::int64_t presents = 0;
    std::string where;  // "between the reads at 3.0 s and 3.5 s"; empty for the timed run
};

enum class WorkCheck { not_measured, confirmed, invalid };

struct WorkJudgement {
    WorkCheck check = WorkCheck::not_measured;
    std::optional<double> ms_per_present;  // the drawing thread's, over the timed run
    std::optional<double> floor_ms;
    std::optional<double> ratio;
    std::optional<double> cores;
    std::string text;  // "work confirmed: ...", the INVALID line, or why it was not measured
};

// The timed run first (cores, then the drawing thread's time a present), then every interval
// long enough to judge. A platform thread is set aside only beside a drawing thread that reached
// kTrustNamesFromFloors floors alone: a thread named like the platform's that drew a share of
// each frame leaves the drawing thread short of it, and is counted as a core.
WorkJudgement judge_work(double floor_ms, const WorkSpan& run, const std::vector<WorkSpan>& intervals);

}  // namespace velmora::check
