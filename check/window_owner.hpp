// Whether a window belongs to the program the checker started: the process a window names
// in _NET_WM_PID must be that program or one it started. Plain Xlib and /proc.
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

namespace velmora::check {

// True when `window` names no process (nothing tells it apart) or names `program` (also the
// id of its process group), a member of that group, or a descendant of `program`.
bool window_of_program(Display* display, Window window, pid_t program);

}  // namespace velmora::check
