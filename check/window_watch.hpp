// Watching one velmora window on an X display: waiting for it by its caption, recording every
// drawing operation the X server reports on it (DAMAGE) from the moment it is found, reading
// its picture at intervals while it runs and once more during the closing pause, and refusing
// a picture that was not wholly visible. Judges nothing: the pictures and the record go out as
// they were taken.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "check/present_record.hpp"
#include "check/run_judgement.hpp"
#include "check/shown_frame.hpp"

namespace velmora::check {

// Moments of the run that the caller may want to mark (the processor time it used, say).
// read_kept: a read of the picture was just kept (the samples' last).
enum class RunMoment { first_operation, read_kept, result_caption };

struct WatchOptions {
    double wait_s = 60;               // for the window and for its result
    double sample_interval_s = 0.5;   // 0: read the last frame only
    // Which windows of the caption may be the watched one; empty: any.
    std::function<bool(Display*, Window)> accepts_window;
    std::function<void(RunMoment)> at_moment;  // called on the watch's thread; may be empty
};

struct TimedPicture {
    double at_s = 0;  // seconds since the window was seen viewable
    RawPicture picture;
    std::optional<std::size_t> operations_before;  // operations the server reported before the reply
};

struct WatchOutcome {
    std::optional<std::string> not_validated;  // why the picture could not be seen
    std::optional<std::int64_t> frame_count;   // from the result caption
    std::vector<TimedPicture> samples;         // read while the run went on, in time order
    int samples_dropped = 0;                   // read while something covered the window
    RawPicture last;                           // read during the closing pause
    std::optional<std::size_t> last_operations_before;
    std::string read_path;                     // how the pictures came back
    OperationLog operations;                   // the X server's record of the window's operations
    PresentRecord presents;                    // sorted out of `operations` once the run is judged
};

// Asks the X server for news of every window created from now on; called before the watched
// program starts, no window of it goes unseen.
void announce_new_windows(Display* display);

// `program_ended` tells whether the watched program is gone (always false when it was
// started elsewhere).
WatchOutcome watch_run(Display* display, const WatchOptions& options, const std::function<bool()>& program_ended);

}  // namespace velmora::check
