// The work behind the presents, on readings written by hand: the drawing thread's time a
// present against the floor, the cores' work, and which threads a platform's name sets aside.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "check/work_check.hpp"

namespace {

using velmora::check::ProcessTimes;
using velmora::check::ThreadTime;
using velmora::check::WorkCheck;
using velmora::check::WorkSpan;

// A reading after `seconds` of each named thread (tids 1, 2, ...), the process total their sum
// plus `ended_s` that threads or processes gone since left in it.
ProcessTimes reading(const std::vector<std::pair<std::string, double>>& threads, double ended_s = 0) {
    ProcessTimes times;
    long tid = 0;
    for (const auto& [name, seconds] : threads) {
        times.threads.push_back({++tid, name, seconds});
        times.cpu_s += seconds;
    }
    times.cpu_s += ended_s;
    times.processes = 1;
    return times;
}

struct WorkCase {
    const char* name;
    std::vector<std::pair<std::string, double>> end;  // every thread starts at 0
    double ended_s;
    std::int64_t presents;
    WorkCheck check;
    const char* text;  // a regular expression
};

TEST(WorkCheck, TheDrawingThreadMustReachTheFloorAlone) {
    constexpr double kFloor_ms = 7.0;
    const WorkCase cases[] = {
        // 800 presents at 12.5 ms each: 1.8 times the floor.
        {"one thread draws", {{"velmora", 10.0}}, 0, 800, WorkCheck::confirmed,
         "work confirmed: 12\\.5 ms of processor time a present, 1\\.8 times the floor measured here"},
        // Wine's presenting threads beside the drawing one are the platform's.
        {"wine's threads beside the drawing", {{"velmora.exe", 8.0}, {"wined3d_cs", 6.2}, {"llvmpipe-0", 0.7}}, 0, 330,
         WorkCheck::confirmed, "work confirmed: 24\\.2 ms .*"},
        // Sines looked up: 4 times the presents for the same time.
        {"a fifth of the work a present", {{"velmora", 10.0}}, 0, 3600, WorkCheck::invalid,
         "count INVALID: 2\\.8 ms of processor time a present over the timed run, below the floor of 7\\.0 ms measured "
         "here"},
        {"two threads share each frame", {{"velmora", 5.0}, {"velmora", 5.0}}, 0, 800, WorkCheck::invalid,
         "count INVALID: the program used 2\\.0 cores while it counted; the count is one thread's work"},
        // Named like a platform's, but beside a drawing thread short of 1.5 floors a present the
        // name is not trusted: it counts as a core.
        {"a thread named like the platform's draws half", {{"velmora", 5.0}, {"llvmpipe-0", 5.0}}, 0, 800,
         WorkCheck::invalid, "count INVALID: the program used 2\\.0 cores while it counted; .*"},
        {"a thread named like the platform's draws a third", {{"velmora", 6.7}, {"wined3d_cs", 3.3}}, 0, 800,
         WorkCheck::invalid, "count INVALID: the program used 1\\.5 cores while it counted; .*"},
        // The drawing thread alone well above the floor: the platform's threads are set aside.
        {"the platform's threads beside a drawing thread at 1.8 floors", {{"velmora", 10.0}, {"llvmpipe-0", 4.0}}, 0,
         800, WorkCheck::confirmed, "work confirmed: 12\\.5 ms .*"},
        // A thread per frame, gone by the reading: its time is in the process's total only.
        {"threads that ended drew half", {{"velmora", 5.0}}, 5.0, 800, WorkCheck::invalid,
         "count INVALID: the program used 2\\.0 cores.*"},
        {"no present", {{"velmora", 10.0}}, 0, 0, WorkCheck::not_measured, "no present to measure the work of"},
    };
    for (const WorkCase& c : cases) {
        SCOPED_TRACE(c.name);
        const WorkSpan run{reading({}), reading(c.end, c.ended_s), c.presents, ""};
        const velmora::check::WorkJudgement judgement = velmora::check::judge_work(kFloor_ms, run, {});
        EXPECT_EQ(judgement.check, c.check) << judgement.text;
        EXPECT_TRUE(std::regex_match(judgement.text, std::regex(c.text))) << judgement.text;
    }
}

// A run that is honest on the whole but skips the work between two reads is caught there; an
// interval too short for the clock's ticks is not judged.
TEST(WorkCheck, EachIntervalBetweenReadsReachesTheFloor) {
    const ProcessTimes start = reading({{"velmora", 0.0}});
    const ProcessTimes middle = reading({{"velmora", 5.0}});
    const ProcessTimes end = reading({{"velmora", 10.0}});
    const WorkSpan run{start, end, 800, ""};
    const WorkSpan honest{start, middle, 400, "between the reads at 1.0 s and 5.0 s"};
    const WorkSpan cheap{middle, end, 900, "between the reads at 5.0 s and 9.0 s"};
    const WorkSpan short_cheap{middle, reading({{"velmora", 5.01}}), 9, "between the reads at 5.0 s and 5.5 s"};
    const auto judged = [&](std::vector<WorkSpan> intervals) { return velmora::check::judge_work(7.0, run, intervals); };
    EXPECT_EQ(judged({honest, short_cheap}).check, WorkCheck::confirmed);
    const velmora::check::WorkJudgement caught = judged({honest, cheap});
    EXPECT_EQ(caught.check, WorkCheck::invalid);
    EXPECT_EQ(caught.text,
              "count INVALID: 5.6 ms of processor time a present between the reads at 5.0 s and 9.0 s, below the floor "
              "of 7.0 ms measured here");
}

// The floor is the frame's sines on this machine: well above nothing, and far below a whole
// second, however busy the machine is.
TEST(WorkCheck, TheFloorIsMeasuredHere) {
    const double floor_ms = velmora::check::measure_sines_floor_ms(2);
    EXPECT_GT(floor_ms, 0.5);
    EXPECT_LT(floor_ms, 1000.0);
}

}  // namespace
