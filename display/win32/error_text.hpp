// Windows' reasons as text, and the DisplayError that names a failed call with its reason:
// GetLastError's message for Win32 calls, the HRESULT for Direct3D's. Knows no window or device.
#pragma once

#include <windows.h>

#include <string>

namespace velmora::win32 {

// "0x8876086C"
std::string hresult_text(HRESULT result);
// "error 1400 (Invalid window handle)": the calling thread's last error and the system's text.
std::string last_error_text();

// "CALL failed: error N (text)"
[[noreturn]] void fail_win32(const char* call);
// "CALL failed: HRESULT 0x..."
[[noreturn]] void fail_d3d(const char* call, HRESULT result);

}  // namespace velmora::win32
