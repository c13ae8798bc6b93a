// The MIT-SHM attach and its undoing. The attach is the only round trip; detaching is queued
// with whatever the connection sends next, so that no caller meets another program's flood
// on its way out.

#include "x11_window_query/shared_image.hpp"

#include <X11/Xutil.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "x11_window_query/window_query.hpp"

namespace velmora::xquery {

SharedImage::SharedImage(Display* display, Visual* visual, int depth, int width, int height) : display_(display) {
    segment_.shmid = -1;
    image_ = XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &segment_,
                             static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (image_ == nullptr) {
        fail(Outcome::failed,
             "XShmCreateImage failed for a " + std::to_string(width) + "x" + std::to_string(height) + " image");
        return;
    }
    const std::size_t size = static_cast<std::size_t>(image_->bytes_per_line) * static_cast<std::size_t>(height);
    segment_.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (segment_.shmid < 0) {
        fail(Outcome::failed, std::string("shmget failed: ") + std::strerror(errno));
        return;
    }
    void* address = shmat(segment_.shmid, nullptr, 0);
    if (reinterpret_cast<std::intptr_t>(address) == -1) {  // shmat's (void*)-1
        fail(Outcome::failed, std::string("shmat failed: ") + std::strerror(errno));
        return;
    }
    segment_.shmaddr = image_->data = static_cast<char*>(address);
    segment_.readOnly = False;  // new segments are zero-filled: black
    Status sent = 0;
    int refused = 0;
    {
        ErrorTrap trap(display);
        sent = XShmAttach(display, &segment_);
        refused = trap.error_code();
    }
    // Both sides hold the segment now (or the server never will): once both have detached it
    // goes away by itself, even if either is killed.
    shmctl(segment_.shmid, IPC_RMID, nullptr);
    segment_.shmid = -1;
    if (sent == 0 || refused != 0) {
        fail(Outcome::refused, refused != 0 ? error_text(display, refused) : "XShmAttach failed");
        return;
    }
    outcome_ = Outcome::attached;
}

SharedImage::~SharedImage() {
    release();
}

void SharedImage::fail(Outcome outcome, std::string why_not) {
    release();
    outcome_ = outcome;
    why_not_ = std::move(why_not);
}

void SharedImage::release() {
    if (image_ != nullptr) {
        if (outcome_ == Outcome::attached) XShmDetach(display_, &segment_);
        image_->data = nullptr;  // the segment's, not Xlib's to free
        XDestroyImage(image_);
        image_ = nullptr;
    }
    if (segment_.shmaddr != nullptr) shmdt(segment_.shmaddr);
    segment_.shmaddr = nullptr;
    if (segment_.shmid >= 0) shmctl(segment_.shmid, IPC_RMID, nullptr);
    segment_.shmid = -1;
    outcome_ = Outcome::failed;
}

}  // namespace velmora::xquery
