// Watching one velmora window on an X display: waiting for it by its caption, reading its
// picture at intervals while it runs and once more during the closing pause, and refusing a
// picture that was not wholly visible. Judges nothing: the pictures go out as they were read.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "check/shown_frame.hpp"

namespace velmora::check {

struct WatchOptions {
    double wait_s = 60;               // for the window and for its result
    double sample_interval_s = 0.5;   // 0: read the last frame only
    // Which windows of the caption may be the watched one; empty: any.
    std::function<bool(Display*, Window)> accepts_window;
};

struct TimedPicture {
    double at_s = 0;  // seconds since the window was seen viewable
    RawPicture picture;
};

struct WatchOutcome {
    std::optional<std::string> not_validated;  // why the picture could not be seen
    std::optional<std::int64_t> frame_count;   // from the result caption
    std::vector<TimedPicture> samples;         // read while the run went on, in time order
    int samples_dropped = 0;                   // read while something covered the window
    RawPicture last;                           // read during the closing pause
    std::string read_path;                     // how the pictures came back
};

// `program_ended` tells whether the watched program is gone (always false when it was
// started elsewhere).
WatchOutcome watch_run(Display* display, const WatchOptions& options, const std::function<bool()>& program_ended);

}  // namespace velmora::check
