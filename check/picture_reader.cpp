// The read-back path over MIT-SHM with the plain XGetImage fallback.

#include "check/picture_reader.hpp"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <cstdint>

#include "x11_window_query/shared_image.hpp"
#include "x11_window_query/window_query.hpp"

namespace velmora::check {
namespace {

// Copies bytes_per_line x height bytes, row padding included, with the masks and byte order needed
// to decode them. The size comes from the caller, not the image.
RawPicture copy_of(const XImage& image, int width, int height) {
    RawPicture raw;
    raw.width = width;
    raw.height = height;
    raw.bits_per_pixel = image.bits_per_pixel;
    raw.bytes_per_line = image.bytes_per_line;
    raw.most_significant_first = image.byte_order == MSBFirst;
    raw.red_mask = static_cast<std::uint32_t>(image.red_mask);
    raw.green_mask = static_cast<std::uint32_t>(image.green_mask);
    raw.blue_mask = static_cast<std::uint32_t>(image.blue_mask);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(image.data);
    raw.bytes.assign(bytes, bytes + static_cast<std::size_t>(image.bytes_per_line) * static_cast<std::size_t>(height));
    return raw;
}

}  // namespace

// If the attributes cannot be had, visual_ stays null and attach_shared_memory falls back to reads
// over the connection.
PictureReader::PictureReader(Display* display, Window window, int width, int height)
    : display_(display), window_(window), width_(width), height_(height) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display_, window_, &attributes) != 0) {
        visual_ = attributes.visual;
        depth_ = attributes.depth;
    }
    attach_shared_memory();
}

// Defined here, where xquery::SharedImage is complete, as std::unique_ptr's deleter requires.
PictureReader::~PictureReader() = default;

void PictureReader::attach_shared_memory() {
    int major = 0;
    int minor = 0;
    Bool pixmaps = False;
    if (visual_ == nullptr || XShmQueryVersion(display_, &major, &minor, &pixmaps) == 0) {
        path_ = "over the connection (no shared memory: MIT-SHM missing)";
        return;
    }
    // Kept only once attached; otherwise it is destroyed on return and path_ records why.
    auto shared = std::make_unique<xquery::SharedImage>(display_, visual_, depth_, width_, height_);
    if (!shared->attached()) {
        const bool refused = shared->outcome() == xquery::SharedImage::Outcome::refused;
        path_ = "over the connection (no shared memory: " + std::string(refused ? "attach refused, " : "") +
                shared->why_not() + ")";
        return;
    }
    shared_ = std::move(shared);
    path_ = "shared memory";
}

std::optional<RawPicture> PictureReader::read() {
    xquery::ErrorTrap trap(display_);
    // Taken just before the get request is queued, so it is that request's serial.
    request_serial_ = NextRequest(display_);
    if (shared_ != nullptr) {
        // A failed request or any X error trapped during the read gives none. The shared image is
        // reused by every read, so its pixels are copied out.
        if (XShmGetImage(display_, window_, shared_->ximage(), 0, 0, AllPlanes) == 0 || trap.error_code() != 0) {
            return std::nullopt;
        }
        return copy_of(*shared_->ximage(), width_, height_);
    }
    XImage* image = XGetImage(display_, window_, 0, 0, static_cast<unsigned>(width_), static_cast<unsigned>(height_),
                              AllPlanes, ZPixmap);
    if (image == nullptr || trap.error_code() != 0) {
        // The image is freed on every path once XGetImage has returned one.
        if (image != nullptr) XDestroyImage(image);
        return std::nullopt;
    }
    RawPicture raw = copy_of(*image, width_, height_);
    XDestroyImage(image);
    return raw;
}

}  // namespace velmora::check
