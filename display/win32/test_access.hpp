// What only the tests reach in a Win32Display: a device reset as after a loss, and the back
// buffer's pixels. Built into velmora_display_test_access, which the test programs alone link;
// the display carries nothing for it but a friend declaration.
#pragma once

#include <cstdint>
#include <vector>

#include "display/win32/win32_display.hpp"

namespace velmora {

struct Win32DisplayTestAccess {
    // Resets the device with its opening settings; nothing without a device.
    static void reset_device(Win32Display& display);
    // The back buffer as 0xRRGGBB, row by row; empty without a device, or where the back
    // buffer is not X8R8G8B8 or cannot be read.
    static std::vector<std::uint32_t> read_back_buffer(Win32Display& display);
};

}  // namespace velmora
