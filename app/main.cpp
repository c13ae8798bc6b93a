// The velmora executable on Linux: wires the benchmark run to the X11 display and prints the
// start-up line and the result on stdout. Reads no command line, settings or files.

#include <cstdio>

#include "app/console_platform.hpp"
#include "core/benchmark_run.hpp"
#include "display/x11/x11_display.hpp"

using Platform = velmora::ConsolePlatform<velmora::X11Display>;
static_assert(velmora::BenchmarkPlatform<Platform>);

int main() {
    try {
        Platform platform;
        velmora::run_benchmark<velmora::BuildReal>(platform);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "velmora: %s\n", error.what());
        return 1;
    }
}
