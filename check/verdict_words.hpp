// The words of velmora-check's verdicts: every line it prints about a picture, a count or the
// work behind it is made here from plain facts, so that each wording is reached by a test alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "check/shown_frame.hpp"

namespace velmora::check {

std::string hex_colour(std::uint32_t rgb);  // "#a56d01"
std::string seconds_text(double at_s);      // "3.5 s"
std::string periods_text(int a, int b);     // "A=22, B=24"

// "picture INVALID: the picture read at 3.5 s is no frame that the rand() sequence allows
// there (frames 12 to 900), nor two of them in turn"
std::string unexplained_read_line(double at_s, std::int64_t lower, std::int64_t count, bool tears_allowed);

// "picture INVALID: the read at 3.5 s shows frame 350 (A=22, B=24), but the presents the X
// server saw imply frame 700" (or "frames 699 to 700", or "no frame yet")
std::string tie_failure_line(double at_s, std::int64_t shown, int a, int b, std::int64_t earliest, std::int64_t latest);

struct DifferingFrame {
    std::int64_t frame = 0;
    int a = 0, b = 0;
    long differing = 0;
    std::optional<double> at_s;  // none for the last frame
};
// "picture INVALID: 64 pixels differ from frame 517 (A=22, B=24) read at 5.0 s, first at
// (846, 25): got #a56d01, expected #b16702; 3 of 21 frames checked differ"
std::string differing_line(const DifferingFrame& failed, std::optional<int> x, std::optional<int> y,
                           std::uint32_t got_rgb, std::uint32_t expected_rgb, long failing, std::size_t checked);

// "count INVALID: the caption says 2059 frames, the X server saw 1030 presents"
std::string count_invalid_line(std::int64_t count, std::int64_t presents_seen);
std::string count_confirmed_text(std::int64_t count);  // "count confirmed: 1021 presents seen by the X server"
std::string count_not_confirmed_text(const std::string& reason);

struct ValidFacts {
    std::size_t frames_checked = 0;
    int last_a = 0, last_b = 0;
    bool single_precision = false;
    std::optional<long> allowed_pixels;  // with --foreign-sinf
    std::size_t before_first_frame = 0;
    int torn_reads = 0;
    ChannelBits bits;
    std::string count_text;  // empty: none
};
// "picture valid: 21 frames checked (the last: A=30, B=24), 919601 pixels each, exact; count ..."
std::string valid_line(const ValidFacts& facts);

// "count INVALID: the program used 2.0 cores while it counted; the count is one thread's work"
std::string cores_invalid_line(double cores);
// "work confirmed: 10.9 ms of processor time a present, 1.9 times the floor measured here"
std::string work_confirmed_text(double ms_per_present, double ratio);
// "count INVALID: 2.7 ms of processor time a present (over the timed run), below the floor of
// 7.0 ms measured here"
std::string work_invalid_line(double ms_per_present, double floor_ms, const std::string& where);

}  // namespace velmora::check
