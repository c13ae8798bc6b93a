// What the display costs a frame, measured side by side in one process on this platform's
// display (X11, or Win32 and Direct3D 9): blocks of frames of the real display path alternate
// with blocks of the same arithmetic into plain memory, the order rotating each round, so
// the machine's drift hits both alike. Prints the median ms a frame of each, the ratio
// memory / display (the share of the arithmetic's frame rate velmora keeps), the present
// call's cost and, on X11, how often an image was still with the X server when needed.
// Usage: present_overhead [SECONDS]   (default 60; on X11 it needs DISPLAY)

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "bench/interleaved_frames.hpp"
#include "core/benchmark_run.hpp"
#if defined(_WIN32)
#include "display/win32/win32_display.hpp"
using Display = velmora::Win32Display;
#else
#include "display/x11/x11_display.hpp"
using Display = velmora::X11Display;
#endif

namespace {

// The X11 display counts the waits for an image the X server was still reading and the
// window events it dropped.
template <typename D>
void print_presentation_stats(const D& display) {
    if constexpr (requires { display.presentation_stats(); }) {
        const auto& stats = display.presentation_stats();
        std::printf("waited for the X server to finish reading an image: %lld of %lld puts (%.3f ms in all)\n",
                    static_cast<long long>(stats.completion_waits), static_cast<long long>(stats.puts),
                    static_cast<double>(stats.completion_wait_ns) / 1e6);
        std::printf("window events dropped past the queue's bound: %lld\n",
                    static_cast<long long>(stats.events_discarded));
    }
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: present_overhead [SECONDS]\n");
        return 2;
    }
    Display display;
    try {
        display.init_services();
        display.init_render_screen();
        velmora::open_benchmark_window(display);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "present_overhead: %s\n", error.what());
        return 1;
    }
    std::printf("%s\n", display.presentation_description().c_str());
    std::printf("blocks of %d frames, display and plain memory in turn, order rotating, for %.0f s\n",
                velmora::bench::kFramesPerBlock, seconds);
    std::fflush(stdout);

    const velmora::bench::InterleavedFrames frames = velmora::bench::measure_interleaved_frames(display, seconds);
    velmora::bench::print_interleaved_frames(frames);
    print_presentation_stats(display);
    std::fflush(stdout);
    display.release_display();
    display.release_services();
    return 0;
}
