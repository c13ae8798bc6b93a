// The connection to the X server and its error handling. Xlib reports protocol errors to one
// process-wide handler, asynchronously: this one while no xquery::ErrorTrap takes them.

#include "display/x11/connection.hpp"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "core/display_error.hpp"
#include "x11_window_query/window_query.hpp"

namespace velmora::x11 {
namespace {

[[noreturn]] void write_line_and_exit(const std::string& line) {
    const std::string text = "velmora: " + line + "\n";
    const ssize_t written = write(STDERR_FILENO, text.data(), text.size());
    (void)written;
    _exit(1);
}

// Xlib calls this when the connection breaks and exits if it returns. Nothing that talks to X
// may run afterwards, so no destructors: write the line and leave.
int on_connection_lost(Display* display) {
    const int error = errno;
    // A server that went away leaves errno at EAGAIN from the last non-blocking read.
    write_line_and_exit(std::string("lost the connection to the X server ") + DisplayString(display) +
                        (error != 0 && error != EAGAIN ? std::string(": ") + std::strerror(error)
                                                       : std::string(": the server closed the connection")));
}

int on_x_error(Display* display, XErrorEvent* error) {
    char request[256] = "";
    const std::string number = std::to_string(error->request_code);
    XGetErrorDatabaseText(display, "XRequest", number.c_str(), number.c_str(), request, sizeof request);
    // Exiting here runs no destructors; the shared memory is already marked for removal.
    write_line_and_exit("the X server refused " + std::string(request) + " (request " + number + "." +
                        std::to_string(error->minor_code) + "): " + xquery::error_text(display, error->error_code));
}

}  // namespace

std::int64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

void read_until_quiet(Display* display, std::int64_t quiet_ms, std::int64_t limit_ms) {
    const std::int64_t end_ns = monotonic_ns() + limit_ms * 1'000'000;
    // XEventsQueued reads nothing while the queue holds an event; a search that finds
    // nothing always reads what has arrived.
    auto nothing = [](Display*, XEvent*, XPointer) -> Bool { return False; };
    pollfd connection{ConnectionNumber(display), POLLIN, 0};
    while (poll(&connection, 1, static_cast<int>(quiet_ms)) > 0 && monotonic_ns() < end_ns) {
        XEvent unused;
        XCheckIfEvent(display, &unused, nothing, nullptr);
    }
}

Connection::Connection() {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') throw DisplayError("XOpenDisplay failed: DISPLAY is not set");
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) throw DisplayError(std::string("XOpenDisplay failed: cannot open display ") + name);
    quiet_display_ = XOpenDisplay(nullptr);
    if (quiet_display_ == nullptr) {
        XCloseDisplay(display_);
        throw DisplayError(std::string("XOpenDisplay failed: cannot open a second connection to ") + name);
    }
    XSetErrorHandler(on_x_error);
    XSetIOErrorHandler(on_connection_lost);
    // A write to the socket of an X server that died would raise SIGPIPE and end the process
    // without a word; ignored, the write fails and the lost connection is reported instead.
    std::signal(SIGPIPE, SIG_IGN);
}

Connection::~Connection() {
    XCloseDisplay(quiet_display_);
    XCloseDisplay(display_);
}

}  // namespace velmora::x11
