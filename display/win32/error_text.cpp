// Error texts from GetLastError (through FormatMessage) and from HRESULTs.

#include "display/win32/error_text.hpp"

#include <cstdio>

#include "core/display_error.hpp"

namespace velmora::win32 {

std::string hresult_text(HRESULT result) {
    // This holds "0x", eight hex digits and the terminator; the cast shows a negative HRESULT as
    // its 32-bit pattern.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
    return text;
}

std::string last_error_text() {
    // The code is read first, before any other call can replace the thread's last error.
    const DWORD code = GetLastError();
    char* message = nullptr;
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<char*>(&message), 0, nullptr);
    std::string text = "error " + std::to_string(code);
    // FormatMessage allocated the text with LocalAlloc, freed below; when it finds no text, the
    // result is just "error N".
    if (message != nullptr) {
        std::string reason = message;
        // System texts end in ".\r\n", so "Invalid window handle.\r\n" becomes "Invalid window
        // handle".
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.')) {
            reason.pop_back();
        }
        text += " (" + reason + ")";
        LocalFree(message);
    }
    return text;
}

void fail_win32(const char* call) {
    throw DisplayError(std::string(call) + " failed: " + last_error_text());
}

void fail_d3d(const char* call, HRESULT result) {
    throw DisplayError(std::string(call) + " failed: HRESULT " + hresult_text(result));
}

}  // namespace velmora::win32
