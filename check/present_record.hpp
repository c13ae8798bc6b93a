// The X server's own record of the presents to a watched window: what the count is confirmed
// against and what frame times are measured from. Plain values only; no X types.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::check {

struct Present {
    std::uint32_t server_ms = 0;  // the X server's timestamp of the operation (its millisecond clock)
    double received_s = 0;        // when the checker received it, on its steady clock, seconds since the window was seen
};

struct PresentRecord {
    bool available = false;          // false: the server gives no such record
    std::string unavailable_reason;  // why, when it is not available
    std::vector<Present> timed_run;  // the presents of the timed run, in order: one per counted frame
    int black_fill = 0;              // operations before the first frame
    int repaints = 0;                // operations that answered a repaint request
    int server_fills = 0;            // the X server's own background fills of an exposed part, after the first frame
    int partial = 0;                 // operations smaller than a frame while the window was wholly visible
    std::size_t longest_repaint_answer_ops = 0;  // from a repaint request to the repaint that answered it
};

}  // namespace velmora::check
