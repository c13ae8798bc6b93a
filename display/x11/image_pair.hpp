// The surface and back buffer as X images: two MIT-SHM images used in turn (the X server
// reads one while the next frame is drawn into the other), or one image sent over the
// connection where shared memory is unusable. Knows which image is drawn, which is the back
// buffer and which is shown; the window and its events are not its business.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/drawing_record.hpp"
#include "display/x11/event_queue.hpp"
#include "display/x11/pixel_format.hpp"
#include "display/x11/x11_display.hpp"
#include "x11_window_query/shared_image.hpp"

namespace velmora::x11 {

// What the screen's images are made of.
struct ScreenFormat {
    Visual* visual = nullptr;
    int depth = 0;
    PixelFormat pixels;
};

// One 1280x720 image the X server can draw into the presentation area, released when
// destroyed. Not movable: its XImage points at its segment description.
class Image {
public:
    // In our own memory, sent over the connection.
    Image(Display* display, const ScreenFormat& format);
    // In a new shared-memory segment that the server is asked to attach; attached() says
    // whether it did, refusal() gives X's reason when not. Throws DisplayError when no
    // segment could be made.
    struct SharedMemory {};
    Image(Display* display, const ScreenFormat& format, SharedMemory);
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    ~Image();

    bool attached() const { return shared_.has_value() && shared_->attached(); }
    const std::string& refusal() const { return shared_->why_not(); }
    XImage* ximage() const { return image_; }
    ShmSeg segment() const { return segment_; }
    std::uint8_t* pixels() const { return reinterpret_cast<std::uint8_t*>(image_->data); }
    std::int64_t pitch_bytes() const { return image_->bytes_per_line; }

    int puts_in_flight = 0;  // shared puts whose ShmCompletion has not arrived yet

private:
    std::optional<xquery::SharedImage> shared_;
    XImage* image_ = nullptr;        // the shared image's, or one over own_
    ShmSeg segment_ = 0;             // the shared image's
    std::vector<std::uint8_t> own_;  // the pixels when not shared
};

class ImagePair {
public:
    // The images, shared when `try_shared` and the server attaches them. Made before anyone
    // can find the window: the attach is a round trip, which over a flooded connection would
    // take in at once everything the flood had the server hold for us.
    ImagePair(Display* display, const ScreenFormat& format, bool try_shared);

    // Where frames go: the presentation area `area`, drawn with `gc`. Nothing is presented
    // before this.
    void present_into(Window area, GC gc) {
        area_ = area;
        gc_ = gc;
    }

    FrameTransport transport() const { return transport_; }
    const std::string& shm_refusal() const { return shm_refusal_; }
    const PresentationStats& stats() const { return stats_; }

    DrawingRecord begin_drawing(EventQueue& events);
    void end_drawing();
    void copy_to_back_buffer(EventQueue& events);
    void present(EventQueue& events);
    // The window system lost part of the presentation area: show the last frame again,
    // never an image that is open for drawing. Before the first frame the area's black
    // background is the picture.
    void repaint();
    // Waits until the server has read every image handed to it.
    void finish(EventQueue& events);
    // A completion taken from the queue by someone else.
    void note_completion(const XEvent& event);
    // VELMORA_TEST_FAULT_* are set only by deliberately wrong builds that the checker's tests
    // must catch (tests/CMakeLists.txt); no real build defines them.
#if defined(VELMORA_TEST_FAULT_SMALL_PUT)
    // Puts the top-left width x height pixels of the image shown last (the first image before
    // any frame) into the presentation area.
    void present_part(int width, int height);
#endif

private:
    std::size_t other(std::optional<std::size_t> image) const {
        return image.has_value() ? (*image + 1) % images_.size() : 0;
    }
    void put(std::size_t index);
    void wait_for_puts(Image& image, EventQueue& events);
    void convert_into(Image& image) const;

    Display* display_;
    Window area_ = 0;
    GC gc_ = nullptr;
    ScreenFormat format_;
    FrameTransport transport_ = FrameTransport::none;
    std::string shm_refusal_;  // X's reason when the server could not attach our memory
    std::vector<std::unique_ptr<Image>> images_;  // 2 when shared (used in turn), 1 otherwise
    // Without the direct layout the surface is plain 32-bit memory, converted when copied.
    std::vector<std::uint32_t> converted_surface_;
    bool drawing_open_ = false;
    std::optional<std::size_t> drawing_;  // the image open for drawing
    std::optional<std::size_t> drawn_;    // the image holding the surface's last drawing
    std::optional<std::size_t> back_;     // the image copied to the screen last: the back buffer
    std::optional<std::size_t> shown_;    // the image presented last
    PresentationStats stats_;
};

}  // namespace velmora::x11
