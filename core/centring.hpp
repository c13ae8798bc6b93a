// Where a window's outer frame goes to be centred on a monitor: the arithmetic every display
// shares. Finding the primary monitor and the frame's size is each display's business.
#pragma once

namespace velmora {

// A monitor's rectangle in the window system's coordinates (the origin may lie anywhere).
struct MonitorRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The top-left corner of the outer frame.
struct FrameOrigin {
    int x = 0;
    int y = 0;
    friend bool operator==(const FrameOrigin&, const FrameOrigin&) = default;
};

// x = monitor x + (monitor width - min(outer width, monitor width)) / 2, halves truncated,
// likewise y: a frame larger than the monitor sits at its left or top edge.
constexpr FrameOrigin centred_frame_origin(MonitorRect monitor, int outer_width, int outer_height) {
    // No std::min: <windows.h> may have made min a macro.
    const int width = outer_width < monitor.width ? outer_width : monitor.width;
    const int height = outer_height < monitor.height ? outer_height : monitor.height;
    return {monitor.x + (monitor.width - width) / 2, monitor.y + (monitor.height - height) / 2};
}

}  // namespace velmora
