// Where a frame's time goes: the arithmetic into plain memory, the same through the display
// layer's drawing record, opening and closing the surface, and the copy and presentation.
// The display cases need an X display ($DISPLAY).

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>

#include "core/benchmark_run.hpp"
#include "core/memory_surface.hpp"
#include "core/plasma_renderer.hpp"
#include "display/x11/x11_display.hpp"

namespace {

// Fixed periods shared by the drawing cases, so each iteration draws the same frame and the cases'
// times can be compared.
constexpr velmora::FramePeriods kPeriods{27, 13};

const velmora::PlasmaPalette& palette() {
    // Built once, on the first case that asks for it; later calls return the same palette.
    static const velmora::PlasmaPalette built = [] {
        velmora::PlasmaPalette p;
        velmora::build_palette<double>(p);
        return p;
    }();
    return built;
}

// The display set up as the benchmark sets it up, once for all cases; null without X.
velmora::X11Display* display() {
    // Each step can throw; any failure leaves the pointer null, and every display case then skips
    // with an error instead of running.
    static std::unique_ptr<velmora::X11Display> opened = []() -> std::unique_ptr<velmora::X11Display> {
        auto d = std::make_unique<velmora::X11Display>();
        try {
            d->init_services();
            d->init_render_screen();
            d->open_main_window(velmora::kWindowCaption);
            d->open_render_screen(d->main_window_handle());
            d->create_surface();
            // Takes every event queued while opening, so none of them lands in the cases' timings.
            while (d->poll_window_event() != velmora::WindowEvent::none) {
            }
        } catch (const std::exception&) {
            return nullptr;
        }
        return d;
    }();
    return opened.get();
}

// Draws into plain memory; ClobberMemory keeps the compiler from dropping the frame's writes.
void frame_into_plain_memory(benchmark::State& state) {
    velmora::MemorySurface surface;
    while (state.KeepRunning()) {
        velmora::draw_plasma<double>(surface.begin_surface_drawing(), palette(), kPeriods);
        surface.end_drawing();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(frame_into_plain_memory)->Unit(benchmark::kMillisecond);

// Draws the same frame through the display's drawing record; its time minus the plain-memory case
// is what that record costs.
void frame_through_display_drawing_record(benchmark::State& state) {
    velmora::X11Display* d = display();
    if (d == nullptr) return state.SkipWithError("no X display");
    while (state.KeepRunning()) {
        velmora::draw_plasma<double>(d->begin_surface_drawing(), palette(), kPeriods);
        d->end_drawing();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(frame_through_display_drawing_record)->Unit(benchmark::kMillisecond);

// Opens and closes the drawing record without drawing, which isolates what the previous case pays
// around the arithmetic.
void open_and_close_surface(benchmark::State& state) {
    velmora::X11Display* d = display();
    if (d == nullptr) return state.SkipWithError("no X display");
    while (state.KeepRunning()) {
        benchmark::DoNotOptimize(d->begin_surface_drawing());
        d->end_drawing();
    }
}
BENCHMARK(open_and_close_surface)->Unit(benchmark::kMicrosecond);

// Presents whatever the surface holds; no drawing happens between iterations.
void copy_and_present(benchmark::State& state) {
    velmora::X11Display* d = display();
    if (d == nullptr) return state.SkipWithError("no X display");
    while (state.KeepRunning()) {
        d->copy_surface_to_screen();
        d->present_screen();
    }
}
BENCHMARK(copy_and_present)->Unit(benchmark::kMicrosecond);

// Polls repeatedly with nothing sent to the window, so this times a poll that usually finds the
// queue empty.
void poll_one_event(benchmark::State& state) {
    velmora::X11Display* d = display();
    if (d == nullptr) return state.SkipWithError("no X display");
    while (state.KeepRunning()) benchmark::DoNotOptimize(d->poll_window_event());
}
BENCHMARK(poll_one_event)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
