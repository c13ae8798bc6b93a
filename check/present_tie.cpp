// The lag between the presents and the picture only grows, and only by answers to repaint
// requests: an old picture presented again, a frame counted without a present or frames out of
// order all make a later read show a frame that the presents before it do not imply.

#include "check/present_tie.hpp"

#include <algorithm>

namespace velmora::check {

PresentTie::PresentTie(const OperationLog& log)
    : log_(log), answered_(log.repaint_requests.size(), false), repaint_(log.operations.size(), false) {
    candidates_.reserve(log.operations.size() + 1);
    candidates_.push_back(0);
    for (std::size_t i = 0; i < log.operations.size(); ++i) candidates_.push_back(candidates_.back() + is_candidate(i));
}

bool PresentTie::is_candidate(std::size_t i) const {
    const bool fill = i < log_.server_fill.size() && log_.server_fill[i];
    const bool partial = i < log_.partial.size() && log_.partial[i];
    return !fill && !partial;
}

std::int64_t PresentTie::candidates_before(std::size_t operations) const {
    return candidates_[std::min(operations, candidates_.size() - 1)];
}

std::vector<std::size_t> PresentTie::open_requests(std::size_t operations) const {
    std::vector<std::size_t> open;
    for (std::size_t j = 0; j < log_.repaint_requests.size(); ++j) {
        const std::size_t at = log_.repaint_requests[j];
        // The server's fill that the request names comes just before it, so the answer may be
        // the operation right before the request was seen.
        if (!answered_[j] && at <= operations && at + kRepaintAnswerBound_ops > last_operations_) open.push_back(j);
    }
    // Earliest deadline first: every request has the same bound, so the earliest request.
    std::sort(open.begin(), open.end(),
              [this](std::size_t a, std::size_t b) { return log_.repaint_requests[a] < log_.repaint_requests[b]; });
    return open;
}

PresentTie::Allowed PresentTie::allowed(std::size_t operations) const {
    const std::int64_t latest = candidates_before(operations) - lag_;
    const std::int64_t since = candidates_before(operations) - candidates_before(last_operations_);
    const std::int64_t open = static_cast<std::int64_t>(open_requests(operations).size());
    return {latest - std::min(open, since), latest};
}

bool PresentTie::take(std::size_t operations, std::int64_t frame) {
    if (operations < last_operations_) return false;
    const std::int64_t added = candidates_before(operations) - frame - lag_;
    if (added < 0) return false;
    const std::vector<std::size_t> open = open_requests(operations);
    if (added > static_cast<std::int64_t>(open.size())) return false;
    const std::size_t end = std::min(operations, log_.operations.size());
    std::vector<std::size_t> answers;
    std::vector<std::size_t> delays;  // operations from each request to its answer
    for (std::int64_t taken = 0; taken < added; ++taken) {
        const std::size_t at = log_.repaint_requests[open[static_cast<std::size_t>(taken)]];
        const std::size_t from = std::max(at == 0 ? 0 : at - 1, last_operations_);
        const std::size_t until = std::min(end, at + kRepaintAnswerBound_ops);
        std::optional<std::size_t> answer;
        for (std::size_t i = from; i < until && !answer; ++i) {
            if (is_candidate(i) && !repaint_[i] && std::find(answers.begin(), answers.end(), i) == answers.end()) answer = i;
        }
        if (!answer) return false;
        answers.push_back(*answer);
        delays.push_back(*answer + 1 > at ? *answer + 1 - at : 0);
    }
    for (std::int64_t taken = 0; taken < added; ++taken) answered_[open[static_cast<std::size_t>(taken)]] = true;
    for (const std::size_t i : answers) repaint_[i] = true;
    for (const std::size_t delay : delays) longest_answer_ops_ = std::max(longest_answer_ops_, delay);
    lag_ += added;
    last_operations_ = operations;
    any_taken_ = true;
    return true;
}

PresentRecord PresentTie::sort_out(std::size_t operations) const {
    PresentRecord record;
    record.available = true;
    record.longest_repaint_answer_ops = longest_answer_ops_;
    const std::size_t end = std::min(operations, log_.operations.size());
    std::size_t first = end;
    for (std::size_t i = 0; i < end && first == end; ++i) {
        if (is_candidate(i) && !repaint_[i]) first = i;
    }
    record.black_fill = static_cast<int>(first);
    for (std::size_t i = first; i < end; ++i) {
        if (i < log_.server_fill.size() && log_.server_fill[i]) {
            ++record.server_fills;
        } else if (!is_candidate(i)) {
            ++record.partial;
        } else if (repaint_[i]) {
            ++record.repaints;
        } else {
            record.timed_run.push_back(log_.operations[i]);
        }
    }
    return record;
}

}  // namespace velmora::check
