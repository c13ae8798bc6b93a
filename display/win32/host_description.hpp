// What the host says about where the frames go, for the start-up line: wine's version and
// the renderer of the host's OpenGL. Touches neither the main window nor the device.
#pragma once

#include <string>

namespace velmora::win32 {

// On Windows "". Under wine " (under wine 8.0: the adapter name is wine's, the presentation
// runs in software)", or "... runs on RENDERER through OpenGL" where the host has a graphics
// driver, or no clause on the renderer where none answers.
std::string host_note();

}  // namespace velmora::win32
