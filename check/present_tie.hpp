// Tying the reads of a run to the X server's record of the operations on its window: which
// operations can be presents, how far the picture may lag behind them, and which operations
// were repaints. Counts only: knows nothing of pictures, X or the verdict's words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "check/present_record.hpp"

namespace velmora::check {

// The X server's record of every drawing operation on the watched window and its children
// (DAMAGE): the presents, and besides them the server's own background fills, the program's
// repaints and any operation smaller than a frame. Plain values, as the watch took them.
struct OperationLog {
    bool available = false;
    std::string unavailable_reason;            // why the server gives no record
    std::optional<std::string> unconfirmable;  // why the record, although kept, cannot confirm the count
    std::vector<Present> operations;           // in the server's order
    // Parallel to `operations`: the server's fill of a part just exposed (an Expose of exactly
    // that region followed it at once).
    std::vector<bool> server_fill;
    // Parallel to `operations` (empty: none): an operation that covered less than the drawn
    // area while the window was wholly visible. It is no present: a frame is 1279 x 719 pixels.
    std::vector<bool> partial;
    // Each request to repaint the window (an Expose series or a mapping of it or a child):
    // how many operations had been seen when it came.
    std::vector<std::size_t> repaint_requests;
};

// A request is answered by the program's next event poll after it reads the request; behind a
// full event queue (velmora keeps at most 1,000 events) that is at most about 1,000 frames
// later. An answer is looked for no further than this many operations after its request.
inline constexpr std::size_t kRepaintAnswerBound_ops = 1100;

class PresentTie {
public:
    explicit PresentTie(const OperationLog& log);

    // Operations among the first `operations` that can be presents: neither a server fill nor
    // a partial operation.
    std::int64_t candidates_before(std::size_t operations) const;

    // The frames that a read after `operations` operations may show: the latest when nothing
    // since the last read was a repaint, the earliest when every request still open was
    // answered meanwhile.
    struct Allowed {
        std::int64_t earliest = 0, latest = 0;
    };
    Allowed allowed(std::size_t operations) const;

    // Takes a read after `operations` operations as showing frame n: the operations since the
    // last read that were no present are taken as answers to open requests, each request
    // answered at most once and within kRepaintAnswerBound_ops. False (and nothing taken) when
    // frame n is not allowed there.
    bool take(std::size_t operations, std::int64_t frame);

    // Operations so far that were no present and no fill: repaints, and the window's first
    // fills that no Expose named.
    std::int64_t lag() const { return lag_; }
    // The most operations between a request and the repaint taken as its answer.
    std::size_t longest_answer_ops() const { return longest_answer_ops_; }
    bool any_taken() const { return any_taken_; }

    // The operations up to `operations`, sorted into what came before the first present, the
    // server's fills and the repaints after it, and the presents themselves.
    PresentRecord sort_out(std::size_t operations) const;

private:
    bool is_candidate(std::size_t i) const;
    // Requests still open whose answer may fall before `operations`.
    std::vector<std::size_t> open_requests(std::size_t operations) const;

    const OperationLog& log_;
    std::vector<std::int64_t> candidates_;  // candidates among the first i operations, for each i
    std::vector<bool> answered_;             // parallel to the log's requests
    std::vector<bool> repaint_;              // operations taken as repaints
    std::int64_t lag_ = 0;
    std::size_t longest_answer_ops_ = 0;
    std::size_t last_operations_ = 0;
    bool any_taken_ = false;
};

}  // namespace velmora::check
