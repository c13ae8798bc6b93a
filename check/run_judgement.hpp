// The verdict on one run from the pictures read during it: each read identified as a frame of
// the rand() sequence in time order and checked pixel by pixel, the last read against the
// frame the count implies, and the verdict line. Plain buffers only; no X types.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "check/frame_compare.hpp"

namespace velmora::check {

enum class Verdict { valid = 0, invalid = 1, not_validated = 2 };

struct SampledRead {
    double at_s = 0;  // seconds since the window became viewable
    ShownFrame shown;
};

struct CheckedFrame {
    std::int64_t frame = 0;  // 1 for the first
    int a = 0, b = 0;        // its periods
    long differing = 0;
    long allowed = 0;
    std::optional<double> at_s;  // when it was read; none for the last frame
};

struct Judgement {
    Verdict verdict = Verdict::not_validated;
    std::string line;  // "picture valid: ..."
    Precision precision = Precision::double_precision;
    std::vector<CheckedFrame> frames;  // in time order, the last frame last
    int torn_reads = 0;                // caught between two presents: counted apart, never checked
    bool unexplained_read = false;     // a read that no frame allowed at its time explains
    long allowed_pixels = 0;
    // The first read that made the verdict INVALID, for pictures of it.
    struct Evidence {
        ShownFrame shown;
        std::vector<std::uint32_t> expected_rgb;  // empty when no frame explains the read
        std::vector<PixelMark> marks;
    };
    std::optional<Evidence> evidence;
};

struct RunPictures {
    std::vector<SampledRead> samples;  // in time order
    ShownFrame last;                   // read during the closing pause
    std::int64_t frame_count = 0;      // from the result caption
};

// `precision` empty: the program did not say; the run is judged against the double-precision
// picture and, when that fails, against the single-precision one, and the better verdict holds.
Judgement judge_run(const RunPictures& pictures, RandLibrary library, std::optional<Precision> precision,
                    Allowance allowance);

std::string hex_colour(std::uint32_t rgb);  // "#a56d01"

}  // namespace velmora::check
