// The velmora executable on Windows: wires the benchmark run to the Win32 and Direct3D 9
// display and prints the start-up line and the result on stdout, as on Linux.

#include <cstdio>
#include <string>

#include "app/build_info.hpp"
#include "app/windows/start.hpp"
#include "core/benchmark_run.hpp"
#include "display/win32/win32_display.hpp"

namespace {

class ConsolePlatform : public velmora::Win32Display {
public:
    void create_surface() {
        Win32Display::create_surface();
        std::printf("velmora: %s; %s\n", velmora::build_description().c_str(), presentation_description().c_str());
        std::fflush(stdout);
    }
    void set_window_caption(std::string_view caption) {
        Win32Display::set_window_caption(caption);
        std::printf("%.*s\n", static_cast<int>(caption.size()), caption.data());
        std::fflush(stdout);
    }
};
static_assert(velmora::BenchmarkPlatform<ConsolePlatform>);

}  // namespace

int velmora::run_velmora() {
    try {
        ConsolePlatform platform;
        run_benchmark<BuildReal>(platform);
        return 0;
    } catch (const std::exception& error) {
        report_failure(error.what());
        return 1;
    }
}
