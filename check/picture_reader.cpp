// The read-back path over MIT-SHM with the plain XGetImage fallback. The segment is marked
// for removal as soon as the server has attached it, so nothing outlives this process.

#include "check/picture_reader.hpp"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "x11_window_query/window_query.hpp"

namespace velmora::check {
namespace {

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

PictureReader::PictureReader(Display* display, Window window, int width, int height)
    : display_(display), window_(window), width_(width), height_(height) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display_, window_, &attributes) != 0) {
        visual_ = attributes.visual;
        depth_ = attributes.depth;
    }
    attach_shared_memory();
}

PictureReader::~PictureReader() {
    release_shared_memory();
}

void PictureReader::attach_shared_memory() {
    int major = 0;
    int minor = 0;
    Bool pixmaps = False;
    if (visual_ == nullptr || XShmQueryVersion(display_, &major, &minor, &pixmaps) == 0) {
        path_ = "over the connection (no shared memory: MIT-SHM missing)";
        return;
    }
    auto* info = new XShmSegmentInfo{};
    shm_info_ = info;
    shm_image_ = XShmCreateImage(display_, visual_, static_cast<unsigned>(depth_), ZPixmap, nullptr, info,
                                 static_cast<unsigned>(width_), static_cast<unsigned>(height_));
    if (shm_image_ == nullptr) {
        path_ = "over the connection (no shared memory: XShmCreateImage failed)";
        release_shared_memory();
        return;
    }
    const std::size_t size = static_cast<std::size_t>(shm_image_->bytes_per_line) * static_cast<std::size_t>(height_);
    info->shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (info->shmid < 0) {
        path_ = std::string("over the connection (no shared memory: shmget failed: ") + std::strerror(errno) + ")";
        release_shared_memory();
        return;
    }
    void* address = shmat(info->shmid, nullptr, 0);
    if (reinterpret_cast<std::intptr_t>(address) == -1) {  // shmat's (void*) -1
        path_ = std::string("over the connection (no shared memory: shmat failed: ") + std::strerror(errno) + ")";
        shmctl(info->shmid, IPC_RMID, nullptr);
        info->shmid = -1;
        release_shared_memory();
        return;
    }
    info->shmaddr = shm_image_->data = static_cast<char*>(address);
    info->readOnly = False;
    xquery::ErrorTrap trap(display_);
    const bool attached = XShmAttach(display_, info) != 0 && trap.error_code() == 0;
    // Attached or not, the segment goes once the last attachment does.
    shmctl(info->shmid, IPC_RMID, nullptr);
    if (!attached) {
        path_ = "over the connection (no shared memory: attach refused)";
        shmdt(info->shmaddr);
        info->shmaddr = nullptr;
        release_shared_memory();
        return;
    }
    path_ = "shared memory";
}

void PictureReader::release_shared_memory() {
    auto* info = static_cast<XShmSegmentInfo*>(shm_info_);
    if (shm_image_ != nullptr && info != nullptr && info->shmaddr != nullptr) {
        XShmDetach(display_, info);
        XSync(display_, False);
        shmdt(info->shmaddr);
    }
    if (shm_image_ != nullptr) {
        shm_image_->data = nullptr;  // the segment's, not Xlib's to free
        XDestroyImage(shm_image_);
        shm_image_ = nullptr;
    }
    delete info;
    shm_info_ = nullptr;
}

std::optional<RawPicture> PictureReader::read() {
    xquery::ErrorTrap trap(display_);
    request_serial_ = NextRequest(display_);
    if (shm_image_ != nullptr) {
        if (XShmGetImage(display_, window_, shm_image_, 0, 0, AllPlanes) == 0 || trap.error_code() != 0) {
            return std::nullopt;
        }
        return copy_of(*shm_image_, width_, height_);
    }
    XImage* image = XGetImage(display_, window_, 0, 0, static_cast<unsigned>(width_), static_cast<unsigned>(height_),
                              AllPlanes, ZPixmap);
    if (image == nullptr || trap.error_code() != 0) {
        if (image != nullptr) XDestroyImage(image);
        return std::nullopt;
    }
    RawPicture raw = copy_of(*image, width_, height_);
    XDestroyImage(image);
    return raw;
}

}  // namespace velmora::check
