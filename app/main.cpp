// The velmora executable on Linux: wires the benchmark run to the X11 display and prints the
// start-up line and the result on stdout. Reads no command line, settings or files.

#include <cstdio>
#include <string>

#include "app/build_info.hpp"
#include "core/benchmark_run.hpp"
#include "display/x11/x11_display.hpp"

namespace {

// The display plus the two lines a terminal keeps.
class ConsolePlatform : public velmora::X11Display {
public:
    void create_surface() {
        X11Display::create_surface();
        std::printf("velmora: %s; %s\n", velmora::build_description().c_str(), presentation_description().c_str());
        std::fflush(stdout);
    }
    void set_window_caption(std::string_view caption) {
        X11Display::set_window_caption(caption);
        std::printf("%.*s\n", static_cast<int>(caption.size()), caption.data());
        std::fflush(stdout);
    }
};
static_assert(velmora::BenchmarkPlatform<ConsolePlatform>);

}  // namespace

int main() {
    try {
        ConsolePlatform platform;
        velmora::run_benchmark<velmora::BuildReal>(platform);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "velmora: %s\n", error.what());
        return 1;
    }
}
