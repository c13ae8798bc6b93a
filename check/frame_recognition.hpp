// Recognising which frame of the rand() sequence a read shows: a few hundred pixels at
// positions drawn afresh for every run name the frame, and the whole picture is then checked
// against it (or, where a read may be caught between two presents, against two of them).
// Plain buffers only; no X types.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "check/frame_compare.hpp"
#include "check/reference_frame.hpp"
#include "check/shown_frame.hpp"

namespace velmora::check {

class FrameRecogniser {
public:
    // `seed` places the pixels looked at; velmora-check draws it afresh for every run, so that
    // no program can know beforehand which pixels name its frames.
    FrameRecogniser(std::int64_t frame_count, RandLibrary library, Precision precision, Allowance allowance,
                    std::uint32_t seed);

    FramePeriods periods(std::int64_t n) const { return sequence_[static_cast<std::size_t>(n - 1)]; }
    std::int64_t frame_count() const { return static_cast<std::int64_t>(sequence_.size()); }

    // Whether the pixels looked at show frame n: all but a rare tie do for the right frame,
    // a small share by chance for another.
    bool recognises(const ShownFrame& shown, std::int64_t n) { return recognition(shown, n, false) >= kRecognised; }
    // The same for a picture that is frame n in places and frame n + 1 in the others.
    bool recognises_either(const ShownFrame& shown, std::int64_t n) { return recognition(shown, n, true) >= kRecognised; }

    // Frame n's whole picture; shared, so that a frame dropped from the cache outlives the
    // comparison that uses it.
    std::shared_ptr<const ReferenceFrame> reference(std::int64_t n);

    enum class Match { none, frame, torn_with_next, torn_with_previous };
    // Whether a read is frame n (to be checked in full) or, where `tears` allows, a picture
    // caught between it and the next or (with `previous`) the previous one.
    Match match(const ShownFrame& shown, std::int64_t n, bool tears, bool previous);

private:
    static constexpr int kSignaturePixels = 256;
    static constexpr double kRecognised = 0.9;

    struct Position {
        int x, y;
    };

    double recognition(const ShownFrame& shown, std::int64_t n, bool then);
    const std::vector<std::uint32_t>& signature(FramePeriods p);
    static int key_of(FramePeriods p);

    std::vector<FramePeriods> sequence_;
    Precision precision_;
    Allowance allowance_;
    std::vector<Position> positions_;
    std::map<int, std::vector<std::uint32_t>> signatures_;
    std::map<int, std::shared_ptr<const ReferenceFrame>> frames_;
};

}  // namespace velmora::check
