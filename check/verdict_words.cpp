// Plain string building; the numbers come from the judgement and the work check.

#include "check/verdict_words.hpp"

#include <cstdio>

namespace velmora::check {
namespace {

// Rounds to `decimals` places through printf's %.*f, e.g. fixed(3.14159, 1) is "3.1"; snprintf
// cuts off any text beyond the 63 characters the buffer holds.
std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Only exactly 1 takes the singular, so 0 gives "0 frames" and 1 gives "1 frame".
std::string plural(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// Masks off the top byte so the text is always # and six lowercase hex digits, e.g. 0x12FF8000
// gives "#ff8000"; the 8-byte buffer holds exactly those seven characters and the terminator.
std::string hex_colour(std::uint32_t rgb) {
    char text[8];
    std::snprintf(text, sizeof text, "#%06x", rgb & 0xFFFFFFu);
    return text;
}

// One decimal place, e.g. 12.34 gives "12.3 s"; the read, tie and work lines use it to say when a
// read happened.
std::string seconds_text(double at_s) {
    return fixed(at_s, 1) + " s";
}

std::string periods_text(int a, int b) {
    return "A=" + std::to_string(a) + ", B=" + std::to_string(b);
}

// When tears_allowed is true, the line also says the read matched no two successive frames shown
// in turn.
std::string unexplained_read_line(double at_s, std::int64_t lower, std::int64_t count, bool tears_allowed) {
    return "picture INVALID: the picture read at " + seconds_text(at_s) +
           " is no frame that the rand() sequence allows there (frames " + std::to_string(lower) + " to " +
           std::to_string(count) + ")" + (tears_allowed ? ", nor two of them in turn" : "");
}

// Words the frames the presents imply in three cases: latest below 1 gives "no frame yet";
// earliest at or above latest gives the single frame latest; otherwise a range whose lower end is
// raised to 1, e.g. earliest -2 and latest 5 give "frames 1 to 5".
std::string tie_failure_line(double at_s, std::int64_t shown, int a, int b, std::int64_t earliest, std::int64_t latest) {
    std::string line = "picture INVALID: the read at " + seconds_text(at_s) + " shows frame " + std::to_string(shown) +
                       " (" + periods_text(a, b) + "), but the presents the X server saw imply ";
    if (latest < 1) return line + "no frame yet";
    if (earliest >= latest) return line + "frame " + std::to_string(latest);
    return line + "frames " + std::to_string(earliest < 1 ? 1 : earliest) + " to " + std::to_string(latest);
}

// Names the failed frame by its read time when it has one, otherwise as the last frame; the first
// differing pixel and its two colours are added only when both coordinates are given.
std::string differing_line(const DifferingFrame& failed, std::optional<int> x, std::optional<int> y,
                           std::uint32_t got_rgb, std::uint32_t expected_rgb, long failing, std::size_t checked) {
    std::string periods = "(";
    periods += periods_text(failed.a, failed.b);
    periods += ")";
    const std::string which = failed.at_s ? "frame " + std::to_string(failed.frame) + " " + periods + " read at " +
                                                seconds_text(*failed.at_s)
                                          : "the last frame " + periods;
    std::string line = "picture INVALID: " + std::to_string(failed.differing) + " pixels differ from " + which;
    if (x && y) {
        line += ", first at (" + std::to_string(*x) + ", " + std::to_string(*y) + "): got " + hex_colour(got_rgb) +
                ", expected " + hex_colour(expected_rgb);
    }
    return line + "; " + std::to_string(failing) + " of " + std::to_string(checked) + " frames checked differ";
}

// Only a count of exactly 1 takes "frame"; presents always take the plural.
std::string count_invalid_line(std::int64_t count, std::int64_t presents_seen) {
    return "count INVALID: the caption says " + std::to_string(count) + (count == 1 ? " frame" : " frames") +
           ", the X server saw " + std::to_string(presents_seen) + " presents";
}

std::string count_confirmed_text(std::int64_t count) {
    return "count confirmed: " + std::to_string(count) + " presents seen by the X server";
}

std::string count_not_confirmed_text(const std::string& reason) {
    return "count not confirmed: " + reason;
}

// Optional clauses follow the head in a fixed order: single precision, the foreign-sinf allowance,
// reads before the first frame, torn reads, and the quantisation only when the bits are not 8-8-8
// (e.g. "within the screen's 5-6-5 quantisation"); a non-empty count text comes last, after a
// semicolon.
std::string valid_line(const ValidFacts& facts) {
    std::string line = "picture valid: " + plural(facts.frames_checked, "frame", "frames") + " checked (the last: " +
                       periods_text(facts.last_a, facts.last_b) + "), 919601 pixels each, exact";
    if (facts.single_precision) line += " in single precision";
    if (facts.allowed_pixels) {
        line += " but for " + std::to_string(*facts.allowed_pixels) +
                " pixels one palette step off next to a half-integer (--foreign-sinf)";
    }
    if (facts.before_first_frame > 0) {
        line += ", " + std::to_string(facts.before_first_frame) + " more read" +
                (facts.before_first_frame == 1 ? "" : "s") + " before the first frame";
    }
    if (facts.torn_reads > 0) {
        line += ", " + std::to_string(facts.torn_reads) + " more read" + (facts.torn_reads == 1 ? "" : "s") +
                " caught between two presents";
    }
    if (!facts.bits.full()) line += ", within the screen's " + facts.bits.text() + " quantisation";
    if (!facts.count_text.empty()) line += "; " + facts.count_text;
    return line;
}

// One decimal, so 1.96 cores reads "2.0 cores".
std::string cores_invalid_line(double cores) {
    return "count INVALID: the program used " + fixed(cores, 1) + " cores while it counted; the count is one thread's work";
}

std::string work_confirmed_text(double ms_per_present, double ratio) {
    return "work confirmed: " + fixed(ms_per_present, 1) + " ms of processor time a present, " + fixed(ratio, 1) +
           " times the floor measured here";
}

// Both times are rounded to one decimal, e.g. 0.84 and 1.27 give "0.8 ms" and "floor of 1.3 ms";
// `where` is placed straight after "a present".
std::string work_invalid_line(double ms_per_present, double floor_ms, const std::string& where) {
    return "count INVALID: " + fixed(ms_per_present, 1) + " ms of processor time a present " + where +
           ", below the floor of " + fixed(floor_ms, 1) + " ms measured here";
}

}  // namespace velmora::check
