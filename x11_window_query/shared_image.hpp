// An XImage in a System V shared-memory segment that the X server attaches (MIT-SHM), owned
// from creation to detaching: the display draws into such images, the checker reads windows
// back into one. Knows no window; whether the server has MIT-SHM at all is the caller's question.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <cstdint>
#include <string>

namespace velmora::xquery {

class SharedImage {
public:
    enum class Outcome {
        attached,  // the server holds the segment: images go through memory
        refused,   // the server would not attach it (another IPC namespace, a remote server)
        failed,    // no segment or image could be made on this side
    };

    // A width x height ZPixmap image of `visual` and `depth` in a new, zero-filled segment,
    // which the server is asked to attach: one round trip over `display`. Whatever the
    // outcome, the segment is marked for removal, so that it goes with the last process that
    // holds it, even one that is killed. Anything but `attached` leaves nothing behind.
    SharedImage(Display* display, Visual* visual, int depth, int width, int height);
    SharedImage(const SharedImage&) = delete;
    SharedImage& operator=(const SharedImage&) = delete;
    ~SharedImage();  // detaches without a round trip

    Outcome outcome() const { return outcome_; }
    bool attached() const { return outcome_ == Outcome::attached; }
    // Why not attached: X's reason when refused, the failed call and the system's reason
    // when failed.
    const std::string& why_not() const { return why_not_; }

    XImage* ximage() const { return image_; }  // null unless attached
    ShmSeg segment() const { return segment_.shmseg; }
    std::uint8_t* pixels() const { return reinterpret_cast<std::uint8_t*>(image_->data); }
    std::int64_t pitch_bytes() const { return image_->bytes_per_line; }

private:
    void fail(Outcome outcome, std::string why_not);
    void release();

    Display* display_;
    XImage* image_ = nullptr;
    XShmSegmentInfo segment_{};  // shmid -1 once marked for removal
    Outcome outcome_ = Outcome::failed;
    std::string why_not_;
};

}  // namespace velmora::xquery
