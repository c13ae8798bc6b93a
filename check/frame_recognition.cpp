// Signatures of a frame's periods at the run's positions, and a small cache of whole frames.

#include "check/frame_recognition.hpp"

namespace velmora::check {

// Draws the signature positions from `seed` with a linear congruential step on a 32-bit unsigned
// state, which wraps modulo 2^32. Each position takes two steps, one for x and one for y, and uses
// the state's bits above the lowest 8. The same seed always yields the same positions.
FrameRecogniser::FrameRecogniser(std::int64_t frame_count, RandLibrary library, Precision precision,
                                 Allowance allowance, std::uint32_t seed)
    : sequence_(periods_sequence(frame_count, library)), precision_(precision), allowance_(allowance) {
    std::uint32_t state = seed;
    for (int i = 0; i < kSignaturePixels; ++i) {
        state = state * 1664525u + 1013904223u;
        // (state >> 8) % (kSurfaceWidth - 1) lies in 0 .. width - 2, so x lies in 1 .. width - 1.
        // Column 0, and likewise row 0 for y, is never looked at.
        const int x = 1 + static_cast<int>((state >> 8) % (kSurfaceWidth - 1));
        state = state * 1664525u + 1013904223u;
        const int y = 1 + static_cast<int>((state >> 8) % (kSurfaceHeight - 1));
        positions_.push_back({x, y});
    }
}

// Frames with equal periods share one key, and so one entry in both caches. Keys stay apart only
// while row_period is below 64.
int FrameRecogniser::key_of(FramePeriods p) {
    return static_cast<int>(p.column_period) * 64 + static_cast<int>(p.row_period);
}

const std::vector<std::uint32_t>& FrameRecogniser::signature(FramePeriods p) {
    // The signature is computed on the first request for its key and never erased, so the returned
    // reference stays valid.
    auto [entry, added] = signatures_.try_emplace(key_of(p));
    if (added) {
        for (const Position& at : positions_) entry->second.push_back(palette_rgb(pixel_index(p, precision_, at.x, at.y)));
    }
    return entry->second;
}

double FrameRecogniser::recognition(const ShownFrame& shown, std::int64_t n, bool then) {
    const std::vector<std::uint32_t>& first = signature(periods(n));
    // Adding the second signature to the std::map leaves the reference `first` valid.
    const std::vector<std::uint32_t>* second = then ? &signature(periods(n + 1)) : nullptr;
    int matching = 0;
    for (std::size_t i = 0; i < positions_.size(); ++i) {
        const std::uint32_t levels = shown.at(positions_[i].x, positions_[i].y);
        // A position counts once if it shows either frame.
        matching += shows(levels, first[i], shown.bits) || (second != nullptr && shows(levels, (*second)[i], shown.bits));
    }
    // With 256 positions, kRecognised 0.9 needs at least 231 matches (0.9 x 256 = 230.4).
    return static_cast<double>(matching) / static_cast<double>(positions_.size());
}

std::shared_ptr<const ReferenceFrame> FrameRecogniser::reference(std::int64_t n) {
    const FramePeriods p = periods(n);
    auto found = frames_.find(key_of(p));
    if (found != frames_.end()) return found->second;
    // Erases the entry with the lowest key, not the oldest. A caller's shared_ptr keeps an erased
    // frame alive.
    if (frames_.size() >= 4) frames_.erase(frames_.begin());  // a few frames of 8 MB each suffice
    return frames_.emplace(key_of(p), std::make_shared<const ReferenceFrame>(p, precision_)).first->second;
}

FrameRecogniser::Match FrameRecogniser::match(const ShownFrame& shown, std::int64_t n, bool tears, bool previous) {
    if (!recognises(shown, n)) return Match::none;
    if (!tears) return Match::frame;
    // Used only to decide whether to try a tear. When no blend explains the differences, the
    // result is still Match::frame, and the full check then reports them.
    const FrameCheck quick = check_frame(shown, *reference(n), allowance_);
    if (quick.differing > 0) {
        // n < frame_count() keeps periods(n + 1) inside the sequence.
        if (n < frame_count() && is_blend_of(shown, *reference(n), *reference(n + 1), allowance_)) {
            return Match::torn_with_next;
        }
        if (previous && is_blend_of(shown, *reference(n - 1), *reference(n), allowance_)) {
            return Match::torn_with_previous;
        }
    }
    return Match::frame;
}

}  // namespace velmora::check
