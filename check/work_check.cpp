// Per-thread differences between readings, the floor's timing loop and the comparison.

#include "check/work_check.hpp"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "check/verdict_words.hpp"
#include "core/drawing_record.hpp"

namespace velmora::check {
namespace {

// Reads the processor time of the calling thread alone, in ms, so other threads of the checker add
// nothing to the floor.
double thread_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Periods read through volatile, so that no sine is computed at compile time.
volatile float column_period = 27.0f;
volatile float row_period = 13.0f;
// Receives each run's sum, so the loop's result is used and the sines cannot be left out.
volatile float sink = 0.0f;

// Takes the same sines as draw_plasma_rows over rows 1..719 and columns 1..1279, with the row sine
// once a row, but looks up no palette entry and stores no pixel.
void frame_sines() {
    const float a = column_period;
    const float b = row_period;
    float sum = 0.0f;
    for (int y = 1; y < kSurfaceHeight; ++y) {
        const float s2 = std::sin(static_cast<float>(y) / b);
        for (int x = 1; x < kSurfaceWidth; ++x) {
            sum += std::sin(static_cast<float>(x) / a) + s2 + std::sin(static_cast<float>(x + y) / 16.0f);
        }
    }
    sink = sum;
}

}  // namespace

double measure_sines_floor_ms(int repetitions) {
    double best_ms = 0;
    for (int i = 0; i < repetitions; ++i) {
        const double start_ms = thread_cpu_ms();
        frame_sines();
        const double used_ms = thread_cpu_ms() - start_ms;
        // Keeps the fastest repetition, since interruptions only add time; with 0 repetitions the
        // floor is 0.
        if (i == 0 || used_ms < best_ms) best_ms = used_ms;
    }
    return best_ms;
}

// A thread missing from the start reading counts from zero, and a thread that ended before `end`
// shows only in total_s.
WorkFigures work_between(const ProcessTimes& start, const ProcessTimes& end) {
    std::map<long, double> started;
    for (const ThreadTime& thread : start.threads) started[thread.tid] = thread.cpu_s;
    WorkFigures figures;
    for (const ThreadTime& thread : end.threads) {
        const auto before = started.find(thread.tid);
        // Clamped at 0, so a thread whose reading fell between the two readings counts nothing.
        const double used_s = std::max(0.0, thread.cpu_s - (before != started.end() ? before->second : 0.0));
        figures.busiest_s = std::max(figures.busiest_s, used_s);
        // Platform threads add up, while drawing_s keeps only the busiest of the rest.
        if (platform_thread(thread.name)) {
            figures.platform_s += used_s;
        } else {
            figures.drawing_s = std::max(figures.drawing_s, used_s);
        }
    }
    figures.total_s = std::max(0.0, end.cpu_s - start.cpu_s);
    return figures;
}

WorkJudgement judge_work(double floor_ms, const WorkSpan& run, const std::vector<WorkSpan>& intervals) {
    WorkJudgement judgement;
    judgement.floor_ms = floor_ms;
    if (run.presents < 1) {
        judgement.text = "no present to measure the work of";
        return judgement;
    }
    const WorkFigures whole = work_between(run.start, run.end);
    // For example, 3.0 s of drawing over 1000 presents gives 3 ms a present.
    const double ms = whole.drawing_s * 1e3 / static_cast<double>(run.presents);
    judgement.ms_per_present = ms;
    judgement.ratio = floor_ms > 0 ? ms / floor_ms : 0;
    // With a floor of 1.2 ms, 1.8 ms a present trusts the names (1.8 >= 1.5 x 1.2), while 1.6 ms
    // counts cores by time alone.
    const double cores = ms >= kTrustNamesFromFloors * floor_ms ? whole.cores() : whole.cores_by_time_alone();
    judgement.cores = cores;
    if (cores > kMostCores) {
        judgement.check = WorkCheck::invalid;
        judgement.text = cores_invalid_line(cores);
        return judgement;
    }
    // A present cheaper than the sines alone cannot have computed them all.
    if (ms < floor_ms) {
        judgement.check = WorkCheck::invalid;
        judgement.text = work_invalid_line(ms, floor_ms, "over the timed run");
        return judgement;
    }
    for (const WorkSpan& interval : intervals) {
        // Intervals that are too short are passed over, not failed.
        if (interval.presents < kLeastIntervalPresents) continue;
        const double interval_ms =
            work_between(interval.start, interval.end).drawing_s * 1e3 / static_cast<double>(interval.presents);
        if (interval_ms < floor_ms) {
            judgement.check = WorkCheck::invalid;
            judgement.text = work_invalid_line(interval_ms, floor_ms, interval.where);
            return judgement;
        }
    }
    // Reached only when the run and every long enough interval stayed at or above the floor.
    judgement.check = WorkCheck::confirmed;
    judgement.text = work_confirmed_text(ms, *judgement.ratio);
    return judgement;
}

}  // namespace velmora::check
