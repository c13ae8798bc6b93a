// The velmora executable on Windows: wires the benchmark run to the Win32 and Direct3D 9
// display and prints the start-up line and the result on stdout, as on Linux.

#include "app/console_platform.hpp"
#include "app/windows/start.hpp"
#include "core/benchmark_run.hpp"
#include "display/win32/win32_display.hpp"

using Platform = velmora::ConsolePlatform<velmora::Win32Display>;
static_assert(velmora::BenchmarkPlatform<Platform>);

int velmora::run_velmora() {
    try {
        Platform platform;
        run_benchmark<BuildReal>(platform);
        return 0;
    } catch (const std::exception& error) {
        report_failure(error.what());
        return 1;
    }
}
