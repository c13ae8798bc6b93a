// The timed run from start-up to the result: the fixed order of platform calls around the
// plasma frames. The platform (core/platform.hpp) is the seam to the display, clock and
// events, so tests can drive the loop with a fake clock and a recording display.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/palette.hpp"
#include "core/platform.hpp"
#include "core/plasma_renderer.hpp"
#include "core/texts.hpp"

namespace velmora {

inline constexpr std::int64_t kTimedRun_ms = 10000;
inline constexpr std::int64_t kClosingPause_ms = 2000;

// "Plasma 10 seconds benchmark - " followed by the count in plain decimal.
std::string result_caption(std::int64_t frame_count);

// Opens the captioned main window, the render screen on it and the surface, then takes the
// events the opening caused, so that none of them falls into timed frames. The services and
// the render screen are initialised already.
template <BenchmarkPlatform Platform>
void open_benchmark_window(Platform& platform) {
    platform.open_main_window(kWindowCaption);
    const auto window_handle = platform.main_window_handle();
    platform.open_render_screen(window_handle);
    platform.create_surface();
    while (platform.poll_window_event() != WindowEvent::none) {
    }
}

// Runs the benchmark once on the platform and returns the frame count, which the caller
// has already seen in the caption.
template <typename Real, BenchmarkPlatform Platform>
std::int64_t run_benchmark(Platform& platform) {
    platform.init_services();
    platform.init_render_screen();
    std::int64_t frame_count = 0;
    PlasmaPalette palette;
    build_palette<Real>(palette);

    open_benchmark_window(platform);
    const std::int64_t deadline_ms = platform.milliseconds_now() + kTimedRun_ms;
    std::int64_t now_ms = 0;
    // VELMORA_TEST_FAULT_* are set only by deliberately wrong builds that the checker's tests
    // must catch (tests/CMakeLists.txt); no real build defines them.
#if defined(VELMORA_TEST_FAULT_PRESENT_OLD_PICTURE)
    // Every odd frame takes its periods and is counted, but the picture before it is
    // presented again (the black one for the first); the frame the count implies is drawn at
    // the end.
    FramePeriods skipped{};
    do {
        platform.poll_window_event();
        if (frame_count % 2 == 0) {
            const int r1 = std::rand();
            skipped = frame_periods(r1, std::rand());
        } else {
            render_plasma_frame<Real>(platform, palette);
            platform.copy_surface_to_screen();
        }
        platform.present_screen();
        ++frame_count;
        now_ms = platform.milliseconds_now();
    } while (deadline_ms >= now_ms);
    if (frame_count % 2 == 1) {
        draw_plasma<Real>(platform.begin_surface_drawing(), palette, skipped);
        platform.end_drawing();
        platform.copy_surface_to_screen();
        platform.present_screen();
    }
#elif defined(VELMORA_TEST_FAULT_PRESENT_OLD_PICTURE_BALANCED)
    // Every even frame takes its periods and is counted undrawn; its present, the picture
    // before it again, is made once the next frame is drawn, right before that frame's, so
    // that the presents match the count and the old picture is up for no longer than a
    // present. A run that ends on such a frame draws and presents that frame after the clock
    // has stopped instead.
    FramePeriods skipped{};
    bool present_owed = false;
    do {
        platform.poll_window_event();
        if (frame_count % 2 == 1) {
            const int r1 = std::rand();
            skipped = frame_periods(r1, std::rand());
            present_owed = true;
        } else {
            render_plasma_frame<Real>(platform, palette);
            if (present_owed) platform.present_screen();
            present_owed = false;
            platform.copy_surface_to_screen();
            platform.present_screen();
        }
        ++frame_count;
        now_ms = platform.milliseconds_now();
    } while (deadline_ms >= now_ms);
    if (present_owed) {
        draw_plasma<Real>(platform.begin_surface_drawing(), palette, skipped);
        platform.end_drawing();
        platform.copy_surface_to_screen();
        platform.present_screen();
    }
#elif defined(VELMORA_TEST_FAULT_COUNT_UNPRESENTED) || defined(VELMORA_TEST_FAULT_SMALL_PUT) || \
    defined(VELMORA_TEST_FAULT_UNMAP_ONCE) || defined(VELMORA_TEST_FAULT_CORNER_COVERED)
    // Each pass counts a frame that it does not draw (taking its periods) and then the next
    // one as usual. The undrawn frame is not presented; SMALL_PUT "presents" it as a 1x1 put
    // of the picture shown, once the next frame is drawn, right before that frame's present.
    // UNMAP_ONCE unmaps and maps the window at its 50th present; CORNER_COVERED keeps a small
    // window of its own over a corner of the picture.
#if defined(VELMORA_TEST_FAULT_CORNER_COVERED)
    platform.cover_corner();
#endif
    do {
        platform.poll_window_event();
        std::rand();
        std::rand();
        ++frame_count;
        render_plasma_frame<Real>(platform, palette);
#if defined(VELMORA_TEST_FAULT_SMALL_PUT)
        platform.present_part(1, 1);
#endif
        platform.copy_surface_to_screen();
        platform.present_screen();
        ++frame_count;
#if defined(VELMORA_TEST_FAULT_UNMAP_ONCE)
        if (frame_count == 100) platform.unmap_and_map_window();  // the 50th present
#endif
        now_ms = platform.milliseconds_now();
    } while (deadline_ms >= now_ms);
#elif defined(VELMORA_TEST_FAULT_SIGNATURE_PIXELS_ONLY)
    // Every even frame plots only the pixels the checker samples, over the frame before.
    DrawingRecord previous;
    do {
        platform.poll_window_event();
        if (frame_count % 2 == 1) {
            const DrawingRecord drawing = platform.begin_surface_drawing();
            const int r1 = std::rand();
            draw_signature_pixels<Real>(drawing, previous, palette, frame_periods(r1, std::rand()));
            platform.end_drawing();
        } else {
            previous = platform.begin_surface_drawing();
            const int r1 = std::rand();
            draw_plasma<Real>(previous, palette, frame_periods(r1, std::rand()));
            platform.end_drawing();
        }
        platform.copy_surface_to_screen();
        platform.present_screen();
        ++frame_count;
        now_ms = platform.milliseconds_now();
    } while (deadline_ms >= now_ms);
#elif defined(VELMORA_TEST_FAULT_FORKED_DRAWER) || defined(VELMORA_TEST_FAULT_PLATFORM_NAMED_THREAD)
    // The lower half of every frame is drawn by a helper the platform runs beside this thread
    // (FORKED_DRAWER: a child process writing into the shared images; PLATFORM_NAMED_THREAD: a
    // thread named like the graphics driver's), the upper half here.
    platform.start_helper([&palette](const DrawingRecord& drawing, FramePeriods periods) {
        draw_plasma_rows<Real, kSurfaceHeight / 2, kSurfaceHeight>(drawing, palette, periods);
    });
    do {
        platform.poll_window_event();
        const DrawingRecord drawing = platform.begin_surface_drawing();
        const int r1 = std::rand();
        const FramePeriods periods = frame_periods(r1, std::rand());
        platform.hand_to_helper(drawing, periods);
        draw_plasma_rows<Real, 1, kSurfaceHeight / 2>(drawing, palette, periods);
        platform.wait_for_helper();
        platform.end_drawing();
        platform.copy_surface_to_screen();
        platform.present_screen();
        ++frame_count;
        now_ms = platform.milliseconds_now();
    } while (deadline_ms >= now_ms);
#else
    do {
        platform.poll_window_event();
        render_plasma_frame<Real>(platform, palette);
        platform.copy_surface_to_screen();
        platform.present_screen();
        ++frame_count;
        now_ms = platform.milliseconds_now();
    } while (deadline_ms >= now_ms);
#endif

    platform.set_window_caption(result_caption(frame_count));
    platform.pause_ms(kClosingPause_ms);
    platform.release_display();
    platform.release_services();
    return frame_count;
}

}  // namespace velmora
