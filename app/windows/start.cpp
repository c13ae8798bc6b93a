// The Windows executables' entry point, compiled without AVX for every build: nothing of the
// build's own code runs before the processor check of the AVX builds. Failures are reported
// on stderr when it leads somewhere (a pipe, a file, a console), else in a message box; a
// crash ends the process with a message instead of a crash dialog.

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "app/windows/start.hpp"

namespace velmora {

void report_failure(const char* message) {
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (error != nullptr && error != INVALID_HANDLE_VALUE && GetFileType(error) != FILE_TYPE_UNKNOWN) {
        std::fprintf(stderr, "velmora: %s\n", message);
        std::fflush(stderr);
        return;
    }
    MessageBoxA(nullptr, message, "velmora", MB_OK | MB_ICONERROR);
}

}  // namespace velmora

namespace {

LONG WINAPI on_crash(EXCEPTION_POINTERS* exception) {
    char message[96];
    std::snprintf(message, sizeof message, "crashed: exception 0x%08lX",
                  static_cast<unsigned long>(exception->ExceptionRecord->ExceptionCode));
    velmora::report_failure(message);
    ExitProcess(1);
}

}  // namespace

int main() {
    // No system dialogs for a missing library or a fault: the failure is reported instead.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(on_crash);
#if defined(VELMORA_REQUIRE_AVX)
    __builtin_cpu_init();
    // libgcc also checks that the operating system saves the AVX registers (XGETBV).
    if (!__builtin_cpu_supports("avx")) {
        velmora::report_failure("this build needs a processor with AVX; run velmora.exe or velmora-single.exe");
        return 1;
    }
#endif
    return velmora::run_velmora();
}
