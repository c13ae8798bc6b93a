// Between the Windows entry point (compiled without AVX) and the build's own code.
#pragma once

namespace velmora {

// The benchmark with the build's settings; the process's exit status.
int run_velmora();

// One line for the user: on stderr when it leads somewhere, else in a message box.
void report_failure(const char* message);

}  // namespace velmora
