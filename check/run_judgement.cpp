// Putting recognition, the tie to the presents and the words together: reads in time order,
// then the last read against the count, then the verdict.

#include "check/run_judgement.hpp"

#include <algorithm>
#include <cstdlib>

#include "check/frame_recognition.hpp"
#include "check/verdict_words.hpp"

namespace velmora::check {
namespace {

// Every read carries the server's tally of operations, and nothing made the record miss any.
bool can_tie(const RunPictures& pictures) {
    const OperationLog& log = pictures.operations;
    if (!log.available || log.unconfirmable || !pictures.last_operations_before) return false;
    for (const SampledRead& read : pictures.samples) {
        if (!read.operations_before) return false;
    }
    return true;
}

std::string untied_reason(const RunPictures& pictures) {
    const OperationLog& log = pictures.operations;
    if (!log.available) return log.unavailable_reason.empty() ? "the X server keeps no record of the presents" : log.unavailable_reason;
    if (log.unconfirmable) return *log.unconfirmable;
    return "a read came without the X server's tally of operations";
}

class Judge {
public:
    // The first `skipped` reads are taken as pictures from before the first present.
    Judge(const RunPictures& pictures, RandLibrary library, Precision precision, Allowance allowance,
          std::size_t skipped, std::uint32_t seed)
        : pictures_(pictures),
          skipped_(skipped),
          recogniser_(pictures.frame_count, library, precision, allowance, seed),
          precision_(precision),
          allowance_(allowance),
          tie_(pictures.operations) {}

    Judgement run() {
        judgement_.precision = precision_;
        if (pictures_.frame_count < 1) {
            judgement_.line = "picture not validated: no frame count";
            return judgement_;
        }
        if (can_tie(pictures_)) {
            for (std::size_t i = 0; i < pictures_.samples.size(); ++i) {
                if (!tie_sample(i)) break;
            }
            if (!failed_) tie_last();
        } else {
            std::int64_t lower = 1;
            for (std::size_t i = skipped_; i < pictures_.samples.size(); ++i) {
                if (!judge_untied(pictures_.samples[i], lower)) break;
            }
            if (!failed_) record(pictures_.last, pictures_.frame_count, std::nullopt);
            judgement_.count_text = count_not_confirmed_text(untied_reason(pictures_));
        }
        word_verdict();
        return judgement_;
    }

private:
    // Checks frame n as read; keeps the first failing read as evidence.
    void record(const ShownFrame& shown, std::int64_t n, std::optional<double> at_s) {
        const std::shared_ptr<const ReferenceFrame> frame = recogniser_.reference(n);
        const ReferenceFrame& expected = *frame;
        std::vector<PixelMark> marks;
        const FrameCheck check = check_frame(shown, expected, allowance_, judgement_.evidence ? nullptr : &marks);
        judgement_.frames.push_back({n, static_cast<int>(expected.periods().column_period),
                                     static_cast<int>(expected.periods().row_period), check.differing, check.allowed, at_s});
        judgement_.allowed_pixels += check.allowed;
        if (check.differing > 0 && !first_failure_) {
            first_failure_ = judgement_.frames.size() - 1;
            first_mismatch_ = check.first;
            judgement_.evidence = Judgement::Evidence{shown, expected.rgb(), std::move(marks)};
        }
    }

    void fail_unexplained(const ShownFrame& shown, double at_s, std::int64_t lower, bool tears) {
        failed_ = true;
        judgement_.unexplained_read = true;
        failure_line_ = unexplained_read_line(at_s, lower, pictures_.frame_count, tears);
        judgement_.evidence = Judgement::Evidence{shown, {}, {}};
    }

    // Without the server's record a read is placed by the rand() sequence alone, and a read
    // caught between two presents cannot be told from one that a program mixed; such a count
    // is never confirmed, so its reads may be torn. False once a read can be no frame at all.
    bool judge_untied(const SampledRead& read, std::int64_t& lower) {
        const ShownFrame& shown = read.shown;
        for (std::int64_t n = lower; n <= pictures_.frame_count; ++n) {
            switch (recogniser_.match(shown, n, true, n > lower)) {
                case FrameRecogniser::Match::none:
                    continue;
                case FrameRecogniser::Match::frame:
                    record(shown, n, read.at_s);
                    lower = n;
                    return true;
                case FrameRecogniser::Match::torn_with_next:
                    ++judgement_.torn_reads;
                    lower = n;
                    return true;
                case FrameRecogniser::Match::torn_with_previous:
                    ++judgement_.torn_reads;
                    lower = n - 1;
                    return true;
            }
        }
        // Before the first present the window shows nothing of a frame.
        if (judgement_.frames.empty() && judgement_.torn_reads == 0 && is_blank(shown)) return true;
        for (std::int64_t n = lower; n < pictures_.frame_count; ++n) {
            if (!recogniser_.recognises_either(shown, n)) continue;
            if (is_blend_of(shown, *recogniser_.reference(n), *recogniser_.reference(n + 1), allowance_)) {
                ++judgement_.torn_reads;
                lower = n;
                return true;
            }
        }
        fail_unexplained(shown, read.at_s, lower, true);
        return false;
    }

    // A read tied to the presents before it must show exactly the frame that they imply, less
    // the repaints that answered open requests. An X server handles a read between two
    // requests, never during one, so a picture caught between two presents cannot occur here:
    // a read is one frame, checked in full, or the run is INVALID. Until a read shows a frame,
    // a picture from before the first present (black, or what the screen held) is set aside.
    bool tie_sample(std::size_t index) {
        const SampledRead& read = pictures_.samples[index];
        const std::size_t operations = *read.operations_before;
        const PresentTie::Allowed allowed = tie_.allowed(operations);
        for (std::int64_t n = std::min(allowed.latest, pictures_.frame_count); n >= std::max<std::int64_t>(allowed.earliest, 1);
             --n) {
            if (!recogniser_.recognises(read.shown, n) || !tie_.take(operations, n)) continue;
            record(read.shown, n, read.at_s);
            judgement_.tied_reads.push_back({index, n});
            return true;
        }
        // A frame of this run that the presents do not explain, nearest to what they imply; before
        // any frame showed, only the frames that so few presents could reach are looked for.
        const std::int64_t last = tie_.any_taken() ? pictures_.frame_count
                                                   : std::min(tie_.candidates_before(operations), pictures_.frame_count);
        std::optional<std::int64_t> shown;
        for (std::int64_t n = 1; n <= last; ++n) {
            const bool nearer = !shown || std::abs(n - allowed.latest) < std::abs(*shown - allowed.latest);
            if (nearer && recogniser_.recognises(read.shown, n)) shown = n;
        }
        if (shown) {
            failed_ = true;
            const FramePeriods p = recogniser_.periods(*shown);
            failure_line_ = tie_failure_line(read.at_s, *shown, static_cast<int>(p.column_period),
                                             static_cast<int>(p.row_period), allowed.earliest, allowed.latest);
            judgement_.evidence = Judgement::Evidence{read.shown, {}, {}};
            return false;
        }
        if (!tie_.any_taken()) {
            ++skipped_;
            return true;
        }
        fail_unexplained(read.shown, read.at_s, std::max<std::int64_t>(allowed.earliest, 1), false);
        return false;
    }

    // The last read must be the counted frame, and the count what the presents before it allow.
    void tie_last() {
        const std::size_t operations = *pictures_.last_operations_before;
        const std::int64_t count = pictures_.frame_count;
        const PresentTie::Allowed allowed = tie_.allowed(operations);
        record(pictures_.last, count, std::nullopt);
        if (!tie_.take(operations, count)) {
            judgement_.count = CountCheck::invalid;
            judgement_.presents_seen = std::max<std::int64_t>(0, count > allowed.latest ? allowed.latest : allowed.earliest);
            judgement_.count_text = count_invalid_line(count, *judgement_.presents_seen);
            return;
        }
        judgement_.tied_reads.push_back({pictures_.samples.size(), count});
        // The presents are known one by one (their frame times can be measured) once the count
        // ties; the count stands as a result only with enough reads tied on the way.
        judgement_.presents = tie_.sort_out(operations);
        if (static_cast<std::int64_t>(judgement_.presents.timed_run.size()) != count) {
            judgement_.presents = PresentRecord{};
            judgement_.presents.unavailable_reason = "the presents could not be told apart from the repaints";
        }
        const std::size_t tied_samples = judgement_.tied_reads.size() - 1;
        if (tied_samples < pictures_.least_tied_reads) {
            judgement_.count_text = count_not_confirmed_text(
                "only " + std::to_string(tied_samples) + " reads of the run could be tied to the presents (at least " +
                std::to_string(pictures_.least_tied_reads) + " are needed)");
            return;
        }
        judgement_.count = CountCheck::confirmed;
        judgement_.presents_seen = count;
        judgement_.count_text = count_confirmed_text(count);
    }

    void word_verdict() {
        if (failed_) {
            judgement_.verdict = Verdict::invalid;
            judgement_.line = failure_line_;
            return;
        }
        if (first_failure_) {
            judgement_.verdict = Verdict::invalid;
            const CheckedFrame& failed = judgement_.frames[*first_failure_];
            long failing = 0;
            for (const CheckedFrame& frame : judgement_.frames) failing += frame.differing > 0;
            const PixelMismatch mismatch = first_mismatch_.value_or(PixelMismatch{});
            judgement_.line = differing_line({failed.frame, failed.a, failed.b, failed.differing, failed.at_s},
                                             first_mismatch_ ? std::optional<int>(mismatch.x) : std::nullopt,
                                             first_mismatch_ ? std::optional<int>(mismatch.y) : std::nullopt,
                                             mismatch.got_rgb, mismatch.expected_rgb, failing, judgement_.frames.size());
            return;
        }
        if (judgement_.count == CountCheck::invalid) {
            judgement_.verdict = Verdict::invalid;
            judgement_.line = judgement_.count_text;
            return;
        }
        judgement_.verdict = Verdict::valid;
        const CheckedFrame& last = judgement_.frames.back();
        ValidFacts facts;
        facts.frames_checked = judgement_.frames.size();
        facts.last_a = last.a;
        facts.last_b = last.b;
        facts.single_precision = precision_ == Precision::single_precision;
        if (allowance_ == Allowance::foreign_sinf) facts.allowed_pixels = judgement_.allowed_pixels;
        facts.before_first_frame = skipped_;
        facts.torn_reads = judgement_.torn_reads;
        facts.bits = pictures_.last.bits;
        facts.count_text = judgement_.count_text;
        judgement_.line = valid_line(facts);
    }

    const RunPictures& pictures_;
    std::size_t skipped_;
    FrameRecogniser recogniser_;
    Precision precision_;
    Allowance allowance_;
    PresentTie tie_;
    Judgement judgement_;
    std::optional<std::size_t> first_failure_;
    std::optional<PixelMismatch> first_mismatch_;
    bool failed_ = false;  // a read that no frame allowed there explains: the line says which
    std::string failure_line_;
};

// Before its first present the window may still show what was on the screen there (another
// run's last frame, say). Without the server's record, when a read is no frame that the
// sequence allows at its time, the reads of the first second are set aside one by one as such,
// and the run is valid if what is left is; a read that is a frame with wrong pixels never is.
Judgement judge_in(const RunPictures& pictures, RandLibrary library, Precision precision, Allowance allowance,
                   std::uint32_t seed) {
    constexpr double kStartUp_s = 1.0;
    Judgement first = Judge(pictures, library, precision, allowance, 0, seed).run();
    if (can_tie(pictures)) return first;
    for (std::size_t skipped = 1; first.unexplained_read && skipped <= pictures.samples.size() &&
                                  pictures.samples[skipped - 1].at_s <= kStartUp_s;
         ++skipped) {
        Judgement later = Judge(pictures, library, precision, allowance, skipped, seed).run();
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

Judgement judge_run(const RunPictures& pictures, RandLibrary library, std::optional<Precision> precision,
                    Allowance allowance, std::uint32_t seed) {
    if (std::optional<Judgement> impossible = impossible_count(pictures)) return *impossible;
    if (precision) return judge_in(pictures, library, *precision, allowance, seed);
    Judgement as_double = judge_in(pictures, library, Precision::double_precision, allowance, seed);
    if (as_double.verdict != Verdict::invalid) return as_double;
    Judgement as_single = judge_in(pictures, library, Precision::single_precision, allowance, seed);
    return as_single.verdict == Verdict::valid ? as_single : as_double;
}

}  // namespace velmora::check
