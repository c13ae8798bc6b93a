// The verdict on one run from the pictures read during it: each read recognised as a frame of
// the rand() sequence (frame_recognition) and checked pixel by pixel, the last read against the
// frame the count implies; with the X server's record of the window's operations, each read
// tied to the presents before it (present_tie) and the count to the presents; the words come
// from verdict_words. Plain buffers only; no X types.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "check/frame_compare.hpp"
#include "check/present_record.hpp"
#include "check/present_tie.hpp"

namespace velmora::check {

enum class Verdict { valid = 0, invalid = 1, not_validated = 2 };

struct SampledRead {
    double at_s = 0;  // seconds since the window became viewable
    ShownFrame shown;
    // Operations on the window that the X server reported before this read's reply: its
    // events of the requests it handled before the read come ahead of the reply. None when
    // the server keeps no such record.
    std::optional<std::size_t> operations_before;
};

struct CheckedFrame {
    std::int64_t frame = 0;  // 1 for the first
    int a = 0, b = 0;        // its periods
    long differing = 0;
    long allowed = 0;
    std::optional<double> at_s;  // when it was read; none for the last frame
};

enum class CountCheck { not_confirmed, confirmed, invalid };

struct Judgement {
    Verdict verdict = Verdict::not_validated;
    std::string line;  // "picture valid: ..."
    Precision precision = Precision::double_precision;
    std::vector<CheckedFrame> frames;  // in time order, the last frame last
    int torn_reads = 0;                // caught between two presents: counted apart, never checked
    // Reads tied to the presents before them (the last read's tie included): which read
    // (its index among the samples; the samples' count for the last) showed which frame.
    struct TiedRead {
        std::size_t sample = 0;
        std::int64_t frame = 0;
    };
    std::vector<TiedRead> tied_reads;
    bool unexplained_read = false;     // a read that no frame allowed at its time explains
    long allowed_pixels = 0;
    // The first read that made the verdict INVALID, for pictures of it.
    struct Evidence {
        ShownFrame shown;
        std::vector<std::uint32_t> expected_rgb;  // empty when no frame explains the read
        std::vector<PixelMark> marks;
    };
    std::optional<Evidence> evidence;
    CountCheck count = CountCheck::not_confirmed;
    std::optional<std::int64_t> presents_seen;  // confirmed: the count; invalid: what the server saw
    std::string count_text;                     // "count confirmed: 1021 presents seen by the X server"
    PresentRecord presents;                     // the operations sorted out, when the count is confirmed
};

// Fewer reads tied to the presents than this, and the count is not confirmed: a program that
// kept its window from being read would otherwise be judged by its last frame alone.
inline constexpr std::size_t kLeastTiedReads = 10;

struct RunPictures {
    std::vector<SampledRead> samples;  // in time order
    ShownFrame last;                   // read during the closing pause
    std::int64_t frame_count = 0;      // from the result caption
    std::optional<std::size_t> last_operations_before;
    OperationLog operations;
    std::size_t least_tied_reads = kLeastTiedReads;
};

// `precision` empty: the program did not say; the run is judged against the double-precision
// picture and, when that fails, against the single-precision one, and the better verdict holds.
// `seed` places the pixels that recognise a frame (drawn afresh for every real run).
Judgement judge_run(const RunPictures& pictures, RandLibrary library, std::optional<Precision> precision,
                    Allowance allowance, std::uint32_t seed = 12345);

}  // namespace velmora::check
