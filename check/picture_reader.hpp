// Reading a window's client area back from the X server into plain memory: XShmGetImage into
// a shared image (x11_window_query) when the server can attach it, XGetImage otherwise.
#pragma once

#include <X11/Xlib.h>

#include <memory>
#include <optional>
#include <string>

#include "check/shown_frame.hpp"

namespace velmora::xquery {
class SharedImage;
}

namespace velmora::check {

class PictureReader {
public:
    // Prepares reads of the top-left width x height of `window`, on the window's visual.
    PictureReader(Display* display, Window window, int width, int height);
    ~PictureReader();
    PictureReader(const PictureReader&) = delete;
    PictureReader& operator=(const PictureReader&) = delete;

    // The pixels as the server holds them now; none when the server refused (the window gone,
    // unmapped or partly off the screen).
    std::optional<RawPicture> read();

    // The sequence number of the last read's request: events that the server generated
    // before it handled the read carry a lower serial.
    unsigned long request_serial() const { return request_serial_; }

    bool shared_memory() const { return shared_ != nullptr; }
    const std::string& path() const { return path_; }  // "shared memory" or "over the connection (...)"

private:
    void attach_shared_memory();

    Display* display_;
    Window window_;
    int width_, height_;
    Visual* visual_ = nullptr;
    int depth_ = 0;
    std::unique_ptr<xquery::SharedImage> shared_;  // none when reading over the connection
    std::string path_;
    unsigned long request_serial_ = 0;
};

}  // namespace velmora::check
