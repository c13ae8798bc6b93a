// The shared-memory image pair and the presentation through it.

#include "display/x11/image_pair.hpp"

#include <X11/Xutil.h>

#include <span>

#include "core/display_error.hpp"
#include "display/x11/connection.hpp"

namespace velmora::x11 {
namespace {

// How long the X server may stay silent while it holds an image before the image counts as
// lost, and how often the wait looks whether it still talks.
constexpr std::int64_t kCompletionWait_ms = 5000;
constexpr std::int64_t kCompletionLook_ms = 100;

std::size_t image_bytes(const ScreenFormat& format) {
    return static_cast<std::size_t>(kSurfaceWidth) * kSurfaceHeight *
           static_cast<std::size_t>(format.pixels.bytes_per_pixel);
}

}  // namespace

Image::Image(Display* display, const ScreenFormat& format) : own_(image_bytes(format), 0) {
    image_ = XCreateImage(display, format.visual, static_cast<unsigned>(format.depth), ZPixmap, 0,
                          reinterpret_cast<char*>(own_.data()), kSurfaceWidth, kSurfaceHeight,
                          format.pixels.bytes_per_pixel * 8, 0);
    if (image_ == nullptr) throw DisplayError("XCreateImage failed for a 1280x720 image");
}

Image::Image(Display* display, const ScreenFormat& format, SharedMemory) {
    shared_.emplace(display, format.visual, format.depth, kSurfaceWidth, kSurfaceHeight);
    if (shared_->outcome() == xquery::SharedImage::Outcome::failed) throw DisplayError(shared_->why_not());
    if (!shared_->attached()) return;
    if (shared_->pitch_bytes() * kSurfaceHeight < static_cast<std::int64_t>(image_bytes(format))) {
        throw DisplayError("XShmCreateImage gave a smaller image than 1280x720");
    }
    image_ = shared_->ximage();
    segment_ = shared_->segment();
}

Image::~Image() {
    if (shared_.has_value() || image_ == nullptr) return;  // a shared image goes with its owner
    image_->data = nullptr;                                  // own_'s, not Xlib's to free
    XDestroyImage(image_);
}

ImagePair::ImagePair(Display* display, const ScreenFormat& format, bool try_shared)
    : display_(display), format_(format) {
    images_.reserve(2);
    transport_ = FrameTransport::connection_no_mit_shm;
    if (try_shared) {
        transport_ = FrameTransport::shared_memory;
        for (int i = 0; i < 2; ++i) {
            images_.push_back(std::make_unique<Image>(display, format, Image::SharedMemory{}));
            if (!images_.back()->attached()) {
                // Nothing left behind when the server cannot attach our memory (another IPC
                // namespace, a remote server).
                shm_refusal_ = images_.back()->refusal();
                images_.clear();
                transport_ = FrameTransport::connection_refused;
                break;
            }
        }
    }
    if (transport_ != FrameTransport::shared_memory) images_.push_back(std::make_unique<Image>(display, format));
    if (!format.pixels.direct_layout) {
        converted_surface_.assign(static_cast<std::size_t>(kSurfaceWidth) * kSurfaceHeight, 0);
    }
}

DrawingRecord ImagePair::begin_drawing(EventQueue& events) {
    drawing_open_ = true;
    if (!format_.pixels.direct_layout) {
        drawing_.reset();
        return {reinterpret_cast<std::uint8_t*>(converted_surface_.data()),
                std::int64_t{kSurfaceWidth} * kSurfaceBytesPerPixel};
    }
    // Draw into the image that is not on the back buffer, once the server has read it.
    drawing_ = other(back_);
    Image& image = *images_[*drawing_];
    wait_for_puts(image, events);
    return {image.pixels(), image.pitch_bytes()};
}

void ImagePair::end_drawing() {
    if (!drawing_open_) return;
    if (format_.pixels.direct_layout) drawn_ = drawing_;
    drawing_open_ = false;
    drawing_.reset();
}

void ImagePair::copy_to_back_buffer(EventQueue& events) {
    if (drawing_open_) return;
    if (format_.pixels.direct_layout) {
        // The surface is the image drawn last: it becomes the back buffer as it is.
        if (drawn_.has_value()) back_ = drawn_;
        return;
    }
    const std::size_t target = other(shown_);
    Image& image = *images_[target];
    wait_for_puts(image, events);
    convert_into(image);
    back_ = target;
}

void ImagePair::present(EventQueue& events) {
    if (!back_.has_value()) return;
    // At most one frame in flight: the other image has reached the window before this one goes.
    if (images_.size() == 2) wait_for_puts(*images_[other(back_)], events);
    put(*back_);
    shown_ = back_;
}

void ImagePair::repaint() {
// VELMORA_TEST_FAULT_* make deliberately wrong builds that show the display tests catch the
// fault when built with -DVELMORA_TEST_FAULT_...; no real build defines them.
#if defined(VELMORA_TEST_FAULT_NO_REPAINT)
    return;
#endif
    if (!shown_.has_value() || (drawing_open_ && drawing_ == shown_)) return;
    put(*shown_);
}

void ImagePair::finish(EventQueue& events) {
    for (const auto& image : images_) wait_for_puts(*image, events);
}

void ImagePair::note_completion(const XEvent& event) {
    const auto& completion = reinterpret_cast<const XShmCompletionEvent&>(event);
    for (const auto& image : images_) {
        if (image->segment() == completion.shmseg && image->puts_in_flight > 0) --image->puts_in_flight;
    }
}

void ImagePair::put(std::size_t index) {
    Image& image = *images_[index];
#if defined(VELMORA_TEST_FAULT_PUT_OVER_CONNECTION)
    const bool over_connection_anyway = true;
#else
    const bool over_connection_anyway = false;
#endif
    if (transport_ == FrameTransport::shared_memory && !over_connection_anyway) {
        // send_event: the server reports when it has finished reading the memory.
        XShmPutImage(display_, area_, gc_, image.ximage(), 0, 0, 0, 0, kSurfaceWidth, kSurfaceHeight, True);
        ++image.puts_in_flight;
    } else {
        // The pixels are in the request, so the memory is free again when this returns.
        XPutImage(display_, area_, gc_, image.ximage(), 0, 0, 0, 0, kSurfaceWidth, kSurfaceHeight);
    }
    ++stats_.puts;
    XFlush(display_);
}

#if defined(VELMORA_TEST_FAULT_SMALL_PUT)
void ImagePair::present_part(int width, int height) {
    Image& image = *images_[shown_.value_or(0)];
    const auto w = static_cast<unsigned>(width);
    const auto h = static_cast<unsigned>(height);
    if (transport_ == FrameTransport::shared_memory) {
        XShmPutImage(display_, area_, gc_, image.ximage(), 0, 0, 0, 0, w, h, True);
        ++image.puts_in_flight;
    } else {
        XPutImage(display_, area_, gc_, image.ximage(), 0, 0, 0, 0, w, h);
    }
    ++stats_.puts;
    XFlush(display_);
}
#endif

// Takes only the image's completion events from the queue, which the event queue keeps
// bounded, so that a flood of other events never makes the search long.
void ImagePair::wait_for_puts(Image& image, EventQueue& events) {
    if (image.puts_in_flight == 0) return;
    const std::int64_t started_ns = monotonic_ns();
    bool waited = false;
    const ShmSeg segment = image.segment();
    auto completes_image = [&events, segment](const XEvent& event) {
        return events.is_completion(event) && reinterpret_cast<const XShmCompletionEvent&>(event).shmseg == segment;
    };
    while (image.puts_in_flight > 0) {
        XEvent event;
        if (!wait_for_event(display_, event, 0, completes_image)) {
            waited = true;
            // Behind another program's flood the completion comes only once the events sent
            // before it have been read: the wait gives up when the server has sent nothing at
            // all for 5 s, not while the backlog is still being read.
            std::int64_t last_read = events.read();
            std::int64_t quiet_since_ns = monotonic_ns();
            while (!wait_for_event(display_, event, kCompletionLook_ms, completes_image)) {
                if (events.read() != last_read) {
                    last_read = events.read();
                    quiet_since_ns = monotonic_ns();
                } else if (monotonic_ns() - quiet_since_ns > kCompletionWait_ms * 1'000'000) {
                    throw DisplayError("XShmPutImage: the X server did not finish reading a frame and sent nothing for 5 s");
                }
            }
        }
        --image.puts_in_flight;
    }
    if (waited) {
        ++stats_.completion_waits;
        stats_.completion_wait_ns += monotonic_ns() - started_ns;
    }
}

// The surface's 32-bit pixels in the screen's format, into the image.
void ImagePair::convert_into(Image& image) const {
    for (int y = 0; y < kSurfaceHeight; ++y) {
        const std::span<const std::uint32_t> row(
            converted_surface_.data() + static_cast<std::ptrdiff_t>(y) * kSurfaceWidth, kSurfaceWidth);
        convert_row(row, image.pixels() + static_cast<std::ptrdiff_t>(y) * image.pitch_bytes(), format_.pixels);
    }
}

}  // namespace velmora::x11
