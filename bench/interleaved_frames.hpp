// Display frames against plain-memory frames, measured side by side in one process: blocks
// of the real display path alternate with blocks of the same arithmetic into plain memory,
// the order rotating each round. Platform-free: the display type is a template parameter.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "core/memory_surface.hpp"
#include "core/palette.hpp"
#include "core/plasma_renderer.hpp"

namespace velmora::bench {

inline constexpr int kFramesPerBlock = 20;

struct InterleavedFrames {
    std::vector<double> display_block_ms;  // mean ms a frame, one entry a block
    std::vector<double> memory_block_ms;
    std::vector<double> round_ratios;  // memory / display, blocks of the same round
    std::vector<double> present_ms;    // every present call
};

// The value at fraction q (0 = min, 0.5 = median, 1 = max) of the sorted values.
inline double quantile(std::vector<double> values, double q) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5);
    return values[index];
}

// Runs rounds for `seconds` on a display whose surface exists and whose pending events are
// drained. A display block is what the timed loop does a frame: event poll, frame through the
// drawing record, copy, present.
template <typename Display>
InterleavedFrames measure_interleaved_frames(Display& display, double seconds) {
    using Clock = std::chrono::steady_clock;
    const auto ms_between = [](Clock::time_point from, Clock::time_point to) {
        return std::chrono::duration<double, std::milli>(to - from).count();
    };
    PlasmaPalette palette;
    build_palette<double>(palette);
    MemorySurface memory;
    InterleavedFrames result;
    result.present_ms.reserve(100000);

    const auto display_block = [&] {
        const Clock::time_point start = Clock::now();
        for (int frame = 0; frame < kFramesPerBlock; ++frame) {
            display.poll_window_event();
            render_plasma_frame<double>(display, palette);
            display.copy_surface_to_screen();
            const Clock::time_point before_present = Clock::now();
            display.present_screen();
            result.present_ms.push_back(ms_between(before_present, Clock::now()));
        }
        return ms_between(start, Clock::now()) / kFramesPerBlock;
    };
    const auto memory_block = [&] {
        const Clock::time_point start = Clock::now();
        for (int frame = 0; frame < kFramesPerBlock; ++frame) render_plasma_frame<double>(memory, palette);
        return ms_between(start, Clock::now()) / kFramesPerBlock;
    };

    const Clock::time_point end =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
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
        result.display_block_ms.push_back(display_ms);
        result.memory_block_ms.push_back(memory_ms);
        result.round_ratios.push_back(memory_ms / display_ms);
    }
    return result;
}

// Rounds, the median ms a frame of each side with the blocks' range, the ratio memory /
// display (the share of the arithmetic's frame rate the display path keeps) and the present
// call's cost.
inline void print_interleaved_frames(const InterleavedFrames& frames) {
    const double display_median = quantile(frames.display_block_ms, 0.5);
    const double memory_median = quantile(frames.memory_block_ms, 0.5);
    std::printf("rounds: %zu, display frames: %zu\n", frames.round_ratios.size(), frames.present_ms.size());
    std::printf("ms a frame, median (min..max of blocks): display %.3f (%.3f..%.3f), plain memory %.3f (%.3f..%.3f)\n",
                display_median, quantile(frames.display_block_ms, 0), quantile(frames.display_block_ms, 1),
                memory_median, quantile(frames.memory_block_ms, 0), quantile(frames.memory_block_ms, 1));
    std::printf("ratio memory / display: %.4f of the medians; per round median %.4f, quartiles %.4f..%.4f, "
                "min..max %.4f..%.4f\n",
                memory_median / display_median, quantile(frames.round_ratios, 0.5), quantile(frames.round_ratios, 0.25),
                quantile(frames.round_ratios, 0.75), quantile(frames.round_ratios, 0), quantile(frames.round_ratios, 1));
    std::printf("present call: median %.4f ms, 90th percentile %.4f ms, max %.4f ms\n",
                quantile(frames.present_ms, 0.5), quantile(frames.present_ms, 0.9), quantile(frames.present_ms, 1));
}

}  // namespace velmora::bench
