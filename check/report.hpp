// What the checker hands to other tools: the JSON report of one run (--report) and the PNG
// pictures of an INVALID one (--save-diff), written from the judgement alone.
#pragma once

#include <optional>
#include <string>

#include "check/frame_times.hpp"
#include "check/provenance.hpp"
#include "check/run_judgement.hpp"
#include "check/work_check.hpp"

namespace velmora::check {

struct RunReport {
    Verdict verdict = Verdict::not_validated;
    std::string verdict_line;
    std::optional<std::string> startup_line;
    std::optional<std::string> result_line;
    std::optional<std::int64_t> frame_count;
    std::optional<int> program_exit_status;
    Allowance allowance = Allowance::none;
    std::optional<ChannelBits> screen_bits;  // none when no picture was read
    std::vector<CheckedFrame> frames_checked;
    int torn_reads = 0;
    CountCheck count = CountCheck::not_confirmed;
    std::optional<std::int64_t> presents_seen;
    // From the server's record, once the count tied to it: repaints that answered a request,
    // the most operations a request waited for its answer, and operations smaller than a frame.
    std::optional<int> repaints;
    std::optional<std::int64_t> longest_repaint_answer_ops;
    std::optional<int> partial_operations;
    std::optional<double> cores_used;  // the program's processor time over its drawing thread's
    std::size_t judged_reads = 0;      // reads tied to the presents before them
    WorkJudgement work;                // the drawing thread's time a present against the floor
    std::optional<FrameTimeSummary> frame_times;  // on the X server's clock
    std::string frame_times_not_measured;         // why there are none, when the watch got that far
    std::optional<Provenance> provenance;         // gathered before the program starts
};

std::string json_string(const std::string& text);  // quoted and escaped
std::string report_json(const RunReport& report);

// Writes `text` to `path`; an empty result, or the failed call and the system's reason.
std::string write_file(const std::string& path, const std::string& text);

// expected.png, read.png and differences.png in `directory` (created when missing):
// differences in white on a dimmed copy of the read picture, allowed pixels in yellow.
// The set is written whole or not at all: what an earlier run left there is removed first, and
// what this one wrote goes again when a picture fails. An empty result, or the failed call
// and its reason.
std::string save_difference_pictures(const std::string& directory, const Judgement::Evidence& evidence);

}  // namespace velmora::check
