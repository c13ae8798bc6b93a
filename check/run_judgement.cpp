// Identifying each read among the frames that the rand() sequence allows after the previous
// read, checking it, and wording the verdict.

#include "check/run_judgement.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

namespace velmora::check {
namespace {

constexpr long kDrawnPixels = long{kSurfaceWidth - 1} * (kSurfaceHeight - 1);

// A few hundred pixels spread over the picture recognise a frame's periods: another pair of
// periods matches at most a small share of them by chance, a right one all but a rare tie.
constexpr int kSignaturePixels = 256;
constexpr double kRecognised = 0.9;

struct Position {
    int x, y;
};

std::vector<Position> signature_positions() {
    std::vector<Position> positions;
    std::uint32_t state = 12345;
    for (int i = 0; i < kSignaturePixels; ++i) {
        state = state * 1664525u + 1013904223u;
        const int x = 1 + static_cast<int>((state >> 8) % (kSurfaceWidth - 1));
        state = state * 1664525u + 1013904223u;
        const int y = 1 + static_cast<int>((state >> 8) % (kSurfaceHeight - 1));
        positions.push_back({x, y});
    }
    return positions;
}

int period_a(FramePeriods periods) {
    return static_cast<int>(periods.column_period);
}
int period_b(FramePeriods periods) {
    return static_cast<int>(periods.row_period);
}
int key_of(FramePeriods periods) {
    return period_a(periods) * 64 + period_b(periods);
}

// Every read carries the server's tally of operations, and nothing made the record miss any.
bool can_tie(const RunPictures& pictures) {
    const OperationLog& log = pictures.operations;
    if (!log.available || log.unconfirmable || !pictures.last_operations_before) return false;
    for (const SampledRead& read : pictures.samples) {
        if (!read.operations_before) return false;
    }
    return true;
}

class Judge {
public:
    // The first `skipped` reads are taken as pictures from before the first present.
    Judge(const RunPictures& pictures, RandLibrary library, Precision precision, Allowance allowance,
          std::size_t skipped)
        : pictures_(pictures),
          skipped_(skipped),
          sequence_(periods_sequence(pictures.frame_count, library)),
          precision_(precision),
          allowance_(allowance),
          positions_(signature_positions()),
          tied_(can_tie(pictures)) {}

    static std::string untied_reason(const RunPictures& pictures) {
        const OperationLog& log = pictures.operations;
        if (!log.available) return log.unavailable_reason.empty() ? "the X server keeps no record of the presents" : log.unavailable_reason;
        if (log.unconfirmable) return *log.unconfirmable;
        return "a read came without the X server's tally of operations";
    }

    Judgement run() {
        judgement_.precision = precision_;
        if (pictures_.frame_count < 1) {
            judgement_.line = "picture not validated: no frame count";
            return judgement_;
        }
        if (tied_) {
            for (const SampledRead& read : pictures_.samples) {
                if (!tie_sample(read)) break;
            }
            if (!unexplained_ && !tie_failure_) tie_last();
        } else {
            std::int64_t lower = 1;
            for (std::size_t i = skipped_; i < pictures_.samples.size(); ++i) {
                if (!judge_sample(pictures_.samples[i], lower)) break;
            }
            if (!unexplained_) record(pictures_.last, pictures_.frame_count, std::nullopt);
            judgement_.count_text = "count not confirmed: " + untied_reason(pictures_);
        }
        word_verdict();
        if (judgement_.count == CountCheck::confirmed) sort_out_presents();
        return judgement_;
    }

private:
    FramePeriods periods(std::int64_t n) const { return sequence_[static_cast<std::size_t>(n - 1)]; }

    const std::vector<std::uint32_t>& signature(FramePeriods p) {
        auto [entry, added] = signatures_.try_emplace(key_of(p));
        if (added) {
            for (const Position& at : positions_) entry->second.push_back(palette_rgb(pixel_index(p, precision_, at.x, at.y)));
        }
        return entry->second;
    }

    // Share of the signature pixels that show frame n (or, with `then`, frame n or n + 1).
    double recognition(const ShownFrame& shown, std::int64_t n, bool then) {
        const std::vector<std::uint32_t>& first = signature(periods(n));
        const std::vector<std::uint32_t>* second = then ? &signature(periods(n + 1)) : nullptr;
        int matching = 0;
        for (std::size_t i = 0; i < positions_.size(); ++i) {
            const std::uint32_t levels = shown.at(positions_[i].x, positions_[i].y);
            matching += shows(levels, first[i], shown.bits) || (second != nullptr && shows(levels, (*second)[i], shown.bits));
        }
        return static_cast<double>(matching) / static_cast<double>(positions_.size());
    }

    // Shared, so that a frame dropped from the cache outlives the comparison that uses it.
    std::shared_ptr<const ReferenceFrame> reference(std::int64_t n) {
        const FramePeriods p = periods(n);
        auto found = frames_.find(key_of(p));
        if (found != frames_.end()) return found->second;
        if (frames_.size() >= 4) frames_.erase(frames_.begin());  // a few frames of 8 MB each suffice
        return frames_.emplace(key_of(p), std::make_shared<const ReferenceFrame>(p, precision_)).first->second;
    }

    // Checks frame n as read; keeps the first failing read as evidence.
    void record(const ShownFrame& shown, std::int64_t n, std::optional<double> at_s) {
        const std::shared_ptr<const ReferenceFrame> frame = reference(n);
        const ReferenceFrame& expected = *frame;
        std::vector<PixelMark> marks;
        const FrameCheck check = check_frame(shown, expected, allowance_, judgement_.evidence ? nullptr : &marks);
        judgement_.frames.push_back({n, period_a(expected.periods()), period_b(expected.periods()), check.differing,
                                     check.allowed, at_s});
        judgement_.allowed_pixels += check.allowed;
        if (check.differing > 0 && !first_failure_) {
            first_failure_ = judgement_.frames.size() - 1;
            first_mismatch_ = check.first;
            judgement_.evidence = Judgement::Evidence{shown, expected.rgb(), std::move(marks)};
        }
    }

    enum class Match { none, frame, torn_with_next, torn_with_previous };

    // Whether a read recognised as frame n is that frame (to be checked in full) or a picture
    // caught between it and the next or, where `previous` allows, the previous one.
    Match match_frame(const ShownFrame& shown, std::int64_t n, bool previous) {
        if (recognition(shown, n, false) < kRecognised) return Match::none;
        const FrameCheck quick = check_frame(shown, *reference(n), allowance_);
        if (quick.differing > 0) {
            if (n < pictures_.frame_count && is_blend_of(shown, *reference(n), *reference(n + 1), allowance_)) {
                return Match::torn_with_next;
            }
            if (previous && is_blend_of(shown, *reference(n - 1), *reference(n), allowance_)) {
                return Match::torn_with_previous;
            }
        }
        return Match::frame;
    }

    // False once a read can be no frame at all: the run's picture is then wrong.
    bool judge_sample(const SampledRead& read, std::int64_t& lower) {
        const ShownFrame& shown = read.shown;
        for (std::int64_t n = lower; n <= pictures_.frame_count; ++n) {
            switch (match_frame(shown, n, n > lower)) {
                case Match::none:
                    continue;
                case Match::frame:
                    record(shown, n, read.at_s);
                    lower = n;
                    return true;
                case Match::torn_with_next:
                    ++judgement_.torn_reads;
                    lower = n;
                    return true;
                case Match::torn_with_previous:
                    ++judgement_.torn_reads;
                    lower = n - 1;
                    return true;
            }
        }
        // Before the first present the window shows nothing of a frame.
        if (judgement_.frames.empty() && judgement_.torn_reads == 0 && is_blank(shown)) return true;
        for (std::int64_t n = lower; n < pictures_.frame_count; ++n) {
            if (recognition(shown, n, true) < kRecognised) continue;
            if (is_blend_of(shown, *reference(n), *reference(n + 1), allowance_)) {
                ++judgement_.torn_reads;
                lower = n;
                return true;
            }
        }
        unexplained_ = true;
        judgement_.unexplained_read = true;
        unexplained_at_s_ = read.at_s;
        unexplained_lower_ = lower;
        judgement_.evidence = Judgement::Evidence{shown, {}, {}};
        return false;
    }

    // Operations in [from, to) that were the server's own fills of an exposed part.
    std::size_t fills_between(std::size_t from, std::size_t to) const {
        const std::vector<bool>& fills = pictures_.operations.server_fill;
        std::size_t found = 0;
        for (std::size_t i = from; i < to && i < fills.size(); ++i) found += fills[i];
        return found;
    }
    // Repaint requests that came after `from` operations and before the `to`th: each may be
    // answered by one operation after it.
    std::size_t requests_between(std::size_t from, std::size_t to) const {
        std::size_t found = 0;
        for (const std::size_t at : pictures_.operations.repaint_requests) found += at >= from && at < to;
        return found;
    }
    // The most operations among the first `operations` that may be no present: those before
    // the last read that showed no frame yet, and after it only fills and answered requests.
    // A request that came before the last read of no frame may still be answered after it
    // (the program took it late), so every request seen counts.
    std::int64_t most_non_presents(std::size_t operations) const {
        if (!non_presents_) {
            return static_cast<std::int64_t>(base_ + fills_between(base_, operations) + requests_between(0, operations));
        }
        return first_non_presents_ + static_cast<std::int64_t>(fills_between(first_frame_operations_, operations) +
                                                               requests_between(0, operations));
    }

    // Whether the read shows frame n (checked and recorded) or a picture caught between frame
    // n and a neighbour (counted apart).
    bool shows_frame(const SampledRead& read, std::int64_t n) {
        const ShownFrame& shown = read.shown;
        switch (match_frame(shown, n, n > 1)) {
            case Match::none:
                break;
            case Match::frame:
                record(shown, n, read.at_s);
                return true;
            case Match::torn_with_next:
            case Match::torn_with_previous:
                ++judgement_.torn_reads;
                return true;
        }
        if (n < pictures_.frame_count && recognition(shown, n, true) >= kRecognised &&
            is_blend_of(shown, *reference(n), *reference(n + 1), allowance_)) {
            ++judgement_.torn_reads;
            return true;
        }
        return false;
    }

    // A read tied to the presents before it: until a read shows a frame, any picture may be
    // left from before the first present; afterwards the read must show the frame of the
    // latest present, give or take what fills and answered repaint requests explain.
    bool tie_sample(const SampledRead& read) {
        const std::size_t operations = *read.operations_before;
        const std::int64_t k = static_cast<std::int64_t>(operations);
        if (!non_presents_) {
            // The operations since the last read of no frame may be presents, or the window's
            // setting up (fills and repaints that the program answered late); which of them
            // were is fixed here, and from now on only fills and repaint requests seen explain
            // an operation that is no present.
            const std::int64_t latest = k - static_cast<std::int64_t>(base_);
            const std::int64_t earliest = 1;
            for (std::int64_t n = std::min(latest, pictures_.frame_count); n >= earliest; --n) {
                if (shows_frame(read, n)) {
                    non_presents_ = k - n;
                    first_present_ = static_cast<std::size_t>(*non_presents_);
                    first_frame_operations_ = operations;
                    first_non_presents_ = *non_presents_;
                    return true;
                }
            }
            // A frame of this run that the presents seen so far do not explain.
            for (std::int64_t n = 1; n <= std::min(k, pictures_.frame_count); ++n) {
                if (recognition(read.shown, n, false) >= kRecognised) {
                    tie_failure_ = TieFailure{read.at_s, n, earliest, latest};
                    judgement_.evidence = Judgement::Evidence{read.shown, {}, {}};
                    return false;
                }
            }
            base_ = operations;
            ++skipped_;
            return true;
        }
        const std::int64_t latest = k - *non_presents_;
        const std::int64_t earliest = k - most_non_presents(operations);
        for (std::int64_t n = std::min(latest, pictures_.frame_count); n >= std::max<std::int64_t>(earliest, 1); --n) {
            if (shows_frame(read, n)) {
                non_presents_ = k - n;
                return true;
            }
        }
        tie_failure_ = TieFailure{read.at_s, std::nullopt, earliest, latest};
        // Of the frames with the periods it shows, the one nearest to what the presents imply.
        for (std::int64_t n = 1; n <= pictures_.frame_count; ++n) {
            const bool nearer = !tie_failure_->shown || std::abs(n - latest) < std::abs(*tie_failure_->shown - latest);
            if (nearer && recognition(read.shown, n, false) >= kRecognised) tie_failure_->shown = n;
        }
        if (!tie_failure_->shown) {
            unexplained_ = true;
            judgement_.unexplained_read = true;
            unexplained_at_s_ = read.at_s;
            unexplained_lower_ = std::max<std::int64_t>(earliest, 1);
            tie_failure_.reset();
        }
        judgement_.evidence = Judgement::Evidence{read.shown, {}, {}};
        return false;
    }

    // The last read must be the counted frame, and the count what the presents allow.
    void tie_last() {
        const std::size_t operations = *pictures_.last_operations_before;
        const std::int64_t k = static_cast<std::int64_t>(operations);
        const std::int64_t count = pictures_.frame_count;
        record(pictures_.last, count, std::nullopt);
        const std::int64_t latest = k - non_presents_.value_or(static_cast<std::int64_t>(base_));
        const std::int64_t earliest = k - most_non_presents(operations);
        if (count > latest || count < earliest) {
            judgement_.count = CountCheck::invalid;
            judgement_.presents_seen = std::max<std::int64_t>(0, count > latest ? latest : earliest);
            judgement_.count_text = "count INVALID: the caption says " + std::to_string(count) +
                                    (count == 1 ? " frame" : " frames") + ", the X server saw " +
                                    std::to_string(*judgement_.presents_seen) + " presents";
            return;
        }
        // Without a read of an earlier frame, the operations that were no present are taken
        // as the black fill before the first.
        if (!non_presents_) first_present_ = static_cast<std::size_t>(k - count);
        non_presents_ = k - count;
        judgement_.count = CountCheck::confirmed;
        judgement_.presents_seen = count;
        judgement_.count_text = "count confirmed: " + std::to_string(count) + " presents seen by the X server";
    }

    // The operations up to the last read, sorted into the black fill before the first frame,
    // the server's fills, repaints (one after each request, as many as the count leaves) and
    // the presents of the counted frames.
    void sort_out_presents() {
        const OperationLog& log = pictures_.operations;
        PresentRecord& record = judgement_.presents;
        record.available = true;
        const std::size_t end = std::min(*pictures_.last_operations_before, log.operations.size());
        const std::size_t first = std::min(first_present_, end);
        record.black_fill = static_cast<int>(first);
        const std::size_t fills_after = fills_between(first, end);
        const std::int64_t repaints_needed = *non_presents_ - static_cast<std::int64_t>(first) - static_cast<std::int64_t>(fills_after);
        std::vector<bool> repaint(end, false);
        std::int64_t assigned = 0;
        for (const std::size_t at : log.repaint_requests) {
            if (assigned == repaints_needed) break;
            if (at < base_) continue;
            for (std::size_t i = std::max(at, first); i < end; ++i) {
                if (!repaint[i] && !log.server_fill[i]) {
                    repaint[i] = true;
                    ++assigned;
                    break;
                }
            }
        }
        for (std::size_t i = first; i < end; ++i) {
            if (log.server_fill[i]) {
                ++record.server_fills;
            } else if (repaint[i]) {
                ++record.repaints;
            } else {
                record.timed_run.push_back(log.operations[i]);
            }
        }
        if (static_cast<std::int64_t>(record.timed_run.size()) != pictures_.frame_count) {
            record = PresentRecord{};
            record.unavailable_reason = "the presents could not be told apart from the repaints";
        }
    }

    static std::string seconds(double at_s) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f s", at_s);
        return text;
    }

    void word_verdict() {
        std::string& line = judgement_.line;
        if (unexplained_) {
            judgement_.verdict = Verdict::invalid;
            line = "picture INVALID: the picture read at " + seconds(unexplained_at_s_) +
                   " is no frame that the rand() sequence allows there (frames " + std::to_string(unexplained_lower_) +
                   " to " + std::to_string(pictures_.frame_count) + "), nor two of them in turn";
            return;
        }
        if (tie_failure_) {
            judgement_.verdict = Verdict::invalid;
            const FramePeriods p = periods(*tie_failure_->shown);
            line = "picture INVALID: the read at " + seconds(tie_failure_->at_s) + " shows frame " +
                   std::to_string(*tie_failure_->shown) + " (A=" + std::to_string(period_a(p)) +
                   ", B=" + std::to_string(period_b(p)) + "), but the presents the X server saw imply ";
            const TieFailure& f = *tie_failure_;
            if (f.latest < 1) {
                line += "no frame yet";
            } else if (f.earliest >= f.latest) {
                line += "frame " + std::to_string(f.latest);
            } else {
                line += "frames " + std::to_string(std::max<std::int64_t>(f.earliest, 1)) + " to " + std::to_string(f.latest);
            }
            return;
        }
        const CheckedFrame& last = judgement_.frames.back();
        const std::string last_periods = "A=" + std::to_string(last.a) + ", B=" + std::to_string(last.b);
        if (first_failure_) {
            judgement_.verdict = Verdict::invalid;
            const CheckedFrame& failed = judgement_.frames[*first_failure_];
            const std::string periods_text = "(A=" + std::to_string(failed.a) + ", B=" + std::to_string(failed.b) + ")";
            const std::string which = failed.at_s ? "frame " + std::to_string(failed.frame) + " " + periods_text +
                                                        " read at " + seconds(*failed.at_s)
                                                  : "the last frame " + periods_text;
            line = "picture INVALID: " + std::to_string(failed.differing) + " pixels differ from " + which;
            if (first_mismatch_) {
                line += ", first at (" + std::to_string(first_mismatch_->x) + ", " + std::to_string(first_mismatch_->y) +
                        "): got " + hex_colour(first_mismatch_->got_rgb) + ", expected " +
                        hex_colour(first_mismatch_->expected_rgb);
            }
            long failing = 0;
            for (const CheckedFrame& frame : judgement_.frames) failing += frame.differing > 0;
            line += "; " + std::to_string(failing) + " of " + std::to_string(judgement_.frames.size()) +
                    " frames checked differ";
            return;
        }
        if (judgement_.count == CountCheck::invalid) {
            judgement_.verdict = Verdict::invalid;
            line = judgement_.count_text;
            return;
        }
        judgement_.verdict = Verdict::valid;
        const std::size_t checked = judgement_.frames.size();
        line = "picture valid: " + std::to_string(checked) + (checked == 1 ? " frame" : " frames") + " checked (the last: " +
               last_periods + "), " + std::to_string(kDrawnPixels) + " pixels each, exact";
        if (precision_ == Precision::single_precision) line += " in single precision";
        if (allowance_ == Allowance::foreign_sinf) {
            line += " but for " + std::to_string(judgement_.allowed_pixels) +
                    " pixels one palette step off next to a half-integer (--foreign-sinf)";
        }
        if (skipped_ > 0) {
            line += ", " + std::to_string(skipped_) + " more read" + (skipped_ == 1 ? "" : "s") +
                    " before the first frame";
        }
        if (judgement_.torn_reads > 0) {
            line += ", " + std::to_string(judgement_.torn_reads) + " more read" +
                    (judgement_.torn_reads == 1 ? "" : "s") + " caught between two presents";
        }
        if (!pictures_.last.bits.full()) line += ", within the screen's " + pictures_.last.bits.text() + " quantisation";
        if (!judgement_.count_text.empty()) line += "; " + judgement_.count_text;
    }

    const RunPictures& pictures_;
    std::size_t skipped_;
    std::vector<FramePeriods> sequence_;
    Precision precision_;
    Allowance allowance_;
    std::vector<Position> positions_;
    std::map<int, std::vector<std::uint32_t>> signatures_;
    std::map<int, std::shared_ptr<const ReferenceFrame>> frames_;
    Judgement judgement_;
    std::optional<std::size_t> first_failure_;
    std::optional<PixelMismatch> first_mismatch_;
    bool unexplained_ = false;
    double unexplained_at_s_ = 0;
    std::int64_t unexplained_lower_ = 0;
    bool tied_ = false;
    std::size_t base_ = 0;                      // operations before the last read that showed no frame yet
    std::optional<std::int64_t> non_presents_;  // operations so far that were no present, once a frame showed
    std::size_t first_present_ = 0;
    std::size_t first_frame_operations_ = 0;  // operations before the first read that showed a frame
    std::int64_t first_non_presents_ = 0;     // and how many of them were no present
    struct TieFailure {
        double at_s;
        std::optional<std::int64_t> shown;  // the frame the read showed
        std::int64_t earliest, latest;      // the frames the presents allow
    };
    std::optional<TieFailure> tie_failure_;
};

// Before its first present the window may still show what was on the screen there (another
// run's last frame, say). So when a read is no frame that the sequence allows at its time, the
// reads of the first second are set aside one by one as such, and the run is valid if what
// is left is; a read that is a frame with wrong pixels is never set aside.
Judgement judge_in(const RunPictures& pictures, RandLibrary library, Precision precision, Allowance allowance) {
    constexpr double kStartUp_s = 1.0;
    Judgement first = Judge(pictures, library, precision, allowance, 0).run();
    if (can_tie(pictures)) return first;
    for (std::size_t skipped = 1; first.unexplained_read && skipped <= pictures.samples.size() &&
                                  pictures.samples[skipped - 1].at_s <= kStartUp_s;
         ++skipped) {
        Judgement later = Judge(pictures, library, precision, allowance, skipped).run();
        if (later.verdict == Verdict::valid) return later;
    }
    return first;
}

// No X server takes this many 1280x720 presents in a ten-second run: 100,000 a second would
// be 92 billion pixel calls a second. A larger count is wrong whatever the picture, and is
// judged so without a list of its frames' periods.
constexpr std::int64_t kMostFramesPossible = 1'000'000;

std::optional<Judgement> impossible_count(const RunPictures& pictures) {
    if (pictures.frame_count <= kMostFramesPossible) return std::nullopt;
    Judgement judgement;
    judgement.verdict = Verdict::invalid;
    judgement.line = "picture INVALID: a count of " + std::to_string(pictures.frame_count) +
                     " frames is more than a ten-second run can present (at most " +
                     std::to_string(kMostFramesPossible) + ")";
    return judgement;
}

}  // namespace

std::string hex_colour(std::uint32_t rgb) {
    char text[8];
    std::snprintf(text, sizeof text, "#%06x", rgb & 0xFFFFFFu);
    return text;
}

Judgement judge_run(const RunPictures& pictures, RandLibrary library, std::optional<Precision> precision,
                    Allowance allowance) {
    if (std::optional<Judgement> impossible = impossible_count(pictures)) return *impossible;
    if (precision) return judge_in(pictures, library, *precision, allowance);
    Judgement as_double = judge_in(pictures, library, Precision::double_precision, allowance);
    if (as_double.verdict != Verdict::invalid) return as_double;
    Judgement as_single = judge_in(pictures, library, Precision::single_precision, allowance);
    return as_single.verdict == Verdict::valid ? as_single : as_double;
}

}  // namespace velmora::check
