// The verdict on one run from the pictures read during it: each read identified as a frame of
// the rand() sequence in time order and checked pixel by pixel, the last read against the
// frame the count implies; with the X server's record of the window's operations, each read
// tied to the present it must show and the count to the presents; and the verdict line.
// Plain buffers only; no X types.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "check/frame_compare.hpp"
#include "check/present_record.hpp"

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

// The X server's record of every drawing operation on the watched window and its children
// (DAMAGE): the presents, and besides them the server's own background fills and the
// program's repaints. Plain values, as the watch took them.
struct OperationLog {
    bool available = false;
    std::string unavailable_reason;            // why the server gives no record
    std::optional<std::string> unconfirmable;  // why the record, although kept, cannot confirm the count
    std::vector<Present> operations;           // in the server's order
    // Parallel to `operations`: the server's fill of a part just exposed (an Expose of exactly
    // that region followed it at once).
    std::vector<bool> server_fill;
    // Each request to repaint the window (an Expose series or a mapping of it or a child):
    // how many operations had been seen when it came.
    std::vector<std::size_t> repaint_requests;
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

struct RunPictures {
    std::vector<SampledRead> samples;  // in time order
    ShownFrame last;                   // read during the closing pause
    std::int64_t frame_count = 0;      // from the result caption
    std::optional<std::size_t> last_operations_before;
    OperationLog operations;
};

// `precision` empty: the program did not say; the run is judged against the double-precision
// picture and, when that fails, against the single-precision one, and the better verdict holds.
Judgement judge_run(const RunPictures& pictures, RandLibrary library, std::optional<Precision> precision,
                    Allowance allowance);

std::string hex_colour(std::uint32_t rgb);  // "#a56d01"

}  // namespace velmora::check
