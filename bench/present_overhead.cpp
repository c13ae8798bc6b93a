// What the display costs a frame, measured side by side in one process: blocks of frames of
// the real display path (event poll, frame through the drawing record, copy, present)
// alternate with blocks of the same arithmetic into plain memory, the order rotating each
// round, so the machine's drift hits both alike. Prints the median ms a frame of each, the
// ratio memory / display (the share of the arithmetic's frame rate velmora keeps), the
// present call's cost and how often an image was still with the X server when needed.
// Usage: present_overhead [SECONDS]   (default 60; needs DISPLAY)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/benchmark_run.hpp"
#include "core/memory_surface.hpp"
#include "core/plasma_renderer.hpp"
#include "display/x11/x11_display.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFramesPerBlock = 20;

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

double quantile(std::vector<double> values, double q) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5);
    return values[index];
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: present_overhead [SECONDS]\n");
        return 2;
    }
    velmora::PlasmaPalette palette;
    velmora::build_palette<double>(palette);
    velmora::MemorySurface memory;
    velmora::X11Display display;
    try {
        display.init_services();
        display.init_render_screen();
        display.open_main_window(velmora::kWindowCaption);
        display.open_render_screen(display.main_window_handle());
        display.create_surface();
        while (display.poll_window_event() != velmora::WindowEvent::none) {
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "present_overhead: %s\n", error.what());
        return 1;
    }
    std::printf("%s\n", display.presentation_description().c_str());
    std::printf("blocks of %d frames, display and plain memory in turn, order rotating, for %.0f s\n",
                kFramesPerBlock, seconds);
    std::fflush(stdout);

    std::vector<double> display_block_ms;  // mean ms a frame, one entry a block
    std::vector<double> memory_block_ms;
    std::vector<double> round_ratios;      // memory / display, blocks of the same round
    std::vector<double> present_ms;        // every present call
    present_ms.reserve(100000);

    auto display_block = [&] {
        const Clock::time_point start = Clock::now();
        for (int frame = 0; frame < kFramesPerBlock; ++frame) {
            display.poll_window_event();
            velmora::render_plasma_frame<double>(display, palette);
            display.copy_surface_to_screen();
            const Clock::time_point before_present = Clock::now();
            display.present_screen();
            present_ms.push_back(ms_between(before_present, Clock::now()));
        }
        return ms_between(start, Clock::now()) / kFramesPerBlock;
    };
    auto memory_block = [&] {
        const Clock::time_point start = Clock::now();
        for (int frame = 0; frame < kFramesPerBlock; ++frame) velmora::render_plasma_frame<double>(memory, palette);
        return ms_between(start, Clock::now()) / kFramesPerBlock;
    };

    const Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                     std::chrono::duration<double>(seconds));
    for (int round = 0; Clock::now() < end; ++round) {
        double display_ms = 0;
        double memory_ms = 0;
        if (round % 2 == 0) {
            display_ms = display_block();
            memory_ms = memory_block();
        } else {
            memory_ms = memory_block();
            display_ms = display_block();
        }
        display_block_ms.push_back(display_ms);
        memory_block_ms.push_back(memory_ms);
        round_ratios.push_back(memory_ms / display_ms);
    }

    const velmora::PresentationStats& stats = display.presentation_stats();
    const double display_median = quantile(display_block_ms, 0.5);
    const double memory_median = quantile(memory_block_ms, 0.5);
    std::printf("rounds: %zu, display frames: %zu\n", round_ratios.size(), present_ms.size());
    std::printf("ms a frame, median (min..max of blocks): display %.3f (%.3f..%.3f), plain memory %.3f (%.3f..%.3f)\n",
                display_median, quantile(display_block_ms, 0), quantile(display_block_ms, 1), memory_median,
                quantile(memory_block_ms, 0), quantile(memory_block_ms, 1));
    std::printf("ratio memory / display: %.4f of the medians; per round median %.4f, quartiles %.4f..%.4f, "
                "min..max %.4f..%.4f\n",
                memory_median / display_median, quantile(round_ratios, 0.5), quantile(round_ratios, 0.25),
                quantile(round_ratios, 0.75), quantile(round_ratios, 0), quantile(round_ratios, 1));
    std::printf("present call: median %.4f ms, 90th percentile %.4f ms, max %.4f ms\n", quantile(present_ms, 0.5),
                quantile(present_ms, 0.9), quantile(present_ms, 1));
    std::printf("waited for the X server to finish reading an image: %lld of %lld puts (%.3f ms in all)\n",
                static_cast<long long>(stats.completion_waits), static_cast<long long>(stats.puts),
                static_cast<double>(stats.completion_wait_ns) / 1e6);
    std::printf("window events dropped past the queue's bound: %lld\n", static_cast<long long>(stats.events_discarded));
    display.release_display();
    display.release_services();
    return 0;
}
