// The tests' own display backend, in plain memory: the surface, the back buffer and what the
// window shows are buffers, the caption a string, close requests a count. It implements every
// call of the seam and leaves out a window system: nothing reaches a screen, nothing is loaded.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/memory_surface.hpp"
#include "core/platform.hpp"

namespace velmora_test {

struct MemoryWindowHandle {
    int id = 0;
};

class MemoryDisplay {
public:
    void init_services() {}
    void init_render_screen() {}
    void open_main_window(std::string_view caption) { caption_ = caption; }
    MemoryWindowHandle main_window_handle() const { return {1}; }
    void open_render_screen(MemoryWindowHandle) {}
    void create_surface() {}
    velmora::WindowEvent poll_window_event() {
        if (close_requests_ == 0) return velmora::WindowEvent::none;
        --close_requests_;
        return velmora::WindowEvent::close_request;
    }
    std::int64_t milliseconds_now() { return clock_.milliseconds_now(); }
    velmora::DrawingRecord begin_surface_drawing() { return surface_.begin_surface_drawing(); }
    void end_drawing() {}
    // Same-size copies: the buffers are allocated once, with the display.
    void copy_surface_to_screen() { back_buffer_ = surface_.pixels(); }
    void present_screen() { shown_ = back_buffer_; }
    void set_window_caption(std::string_view caption) { caption_ = caption; }
    void pause_ms(std::int64_t duration_ms) { velmora::pause_thread_ms(duration_ms); }
    void release_display() {}
    void release_services() {}

    // What another program would see of the window, and what it could send it.
    std::vector<std::uint32_t> shown_rgb() const {
        std::vector<std::uint32_t> rgb(shown_.size());
        // Surface words hold red, green and blue in bits 16-23, 8-15 and 0-7.
        for (std::size_t i = 0; i < shown_.size(); ++i) rgb[i] = shown_[i] & 0xFFFFFFu;
        return rgb;
    }
    const std::string& caption() const { return caption_; }
    void request_close() { ++close_requests_; }

private:
    velmora::MemorySurface surface_{0};
    std::vector<std::uint32_t> back_buffer_ = std::vector<std::uint32_t>(surface_.pixels().size(), 0);
    std::vector<std::uint32_t> shown_ = back_buffer_;
    std::string caption_;
    int close_requests_ = 0;
    velmora::MillisecondClock clock_;
};

static_assert(velmora::BenchmarkPlatform<MemoryDisplay>);

}  // namespace velmora_test
