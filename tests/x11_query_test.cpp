// The X plumbing that the display and the checker share (x11_window_query): the error trap
// and the shared-memory image, on the tests' X server, with the checker's read over the
// connection where the server cannot attach the memory.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "check/picture_reader.hpp"
#include "x11_window_query/shared_image.hpp"
#include "x11_window_query/window_query.hpp"
#include "x_test_support.hpp"

namespace {

using velmora::xquery::ErrorTrap;
using velmora::xquery::SharedImage;

int errors_outside_traps = 0;
int count_error(Display*, XErrorEvent*) {
    ++errors_outside_traps;
    return 0;
}

// Two connections to the tests' server, with errors outside traps counted, and an id that
// names no window or pixmap (one the server gave out and took back).
class Trap : public ::testing::Test {
protected:
    void SetUp() override {
        first_ = XOpenDisplay(xtest::test_display_name().c_str());
        second_ = XOpenDisplay(xtest::test_display_name().c_str());
        ASSERT_NE(first_, nullptr);
        ASSERT_NE(second_, nullptr);
        XSetErrorHandler(count_error);
        errors_outside_traps = 0;
        gone_ = XCreateSimpleWindow(first_, DefaultRootWindow(first_), 0, 0, 1, 1, 0, 0, 0);
        XDestroyWindow(first_, gone_);
        XSync(first_, False);
    }
    void TearDown() override {
        if (second_ != nullptr) XCloseDisplay(second_);
        if (first_ != nullptr) XCloseDisplay(first_);
    }
    bool get_attributes(Display* display) {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(display, gone_, &attributes) != 0;
    }

    Display* first_ = nullptr;
    Display* second_ = nullptr;
    Window gone_ = 0;
};

TEST_F(Trap, RecordsTheFirstErrorOfItsDisplayUntilCleared) {
    {
        ErrorTrap trap(first_);
        EXPECT_FALSE(get_attributes(first_));
        XFreePixmap(first_, gone_);  // BadPixmap, after the BadWindow
        EXPECT_EQ(trap.error_code(), BadWindow);
        trap.clear();
        EXPECT_EQ(trap.error_code(), 0);
        XFreePixmap(first_, gone_);
        EXPECT_EQ(trap.error_code(), BadPixmap);
        // The other connection's errors are not the trap's.
        EXPECT_FALSE(get_attributes(second_));
        EXPECT_EQ(errors_outside_traps, 1);
        EXPECT_EQ(trap.error_code(), BadPixmap);
    }
    // The handler from before the trap is back.
    EXPECT_FALSE(get_attributes(first_));
    EXPECT_EQ(errors_outside_traps, 2);
}

TEST_F(Trap, NestedTrapsKeepTheErrorsOfTheirOwnRequests) {
    ErrorTrap outer(first_);
    XFreePixmap(first_, gone_);  // not answered yet when the inner trap begins
    {
        ErrorTrap inner(first_);
        EXPECT_FALSE(get_attributes(first_));
        EXPECT_EQ(inner.error_code(), BadWindow);
        XFreePixmap(first_, gone_);  // answered only as the inner trap ends: still its own
    }
    EXPECT_EQ(outer.error_code(), BadPixmap);
    EXPECT_EQ(errors_outside_traps, 0);
}

// A round trip over a connection that another program floods takes in the flood's backlog:
// a trap makes one only while requests are outstanding. XSync sends a request of its own.
TEST_F(Trap, MakesNoRoundTripWithNothingOutstanding) {
    const unsigned long next = NextRequest(first_);
    {
        ErrorTrap trap(first_);
        EXPECT_EQ(trap.error_code(), 0);
        trap.clear();
    }
    EXPECT_EQ(NextRequest(first_), next);

    XNoOp(first_);
    ErrorTrap trap(first_);
    EXPECT_EQ(LastKnownRequestProcessed(first_), NextRequest(first_) - 1) << "the outstanding request was not synced";
}

struct Segment {
    int mode = 0;
    int attachments = 0;
};

// This process's System V segments as /proc shows them in its IPC namespace.
std::vector<Segment> own_segments() {
    std::ifstream file("/proc/sysvipc/shm");
    std::string line;
    std::getline(file, line);  // the column names
    std::vector<Segment> segments;
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        long long key = 0, id = 0, size = 0;
        int mode = 0, attachments = 0;
        pid_t creator = 0, last = 0;
        fields >> key >> id >> std::oct >> mode >> std::dec >> size >> creator >> last >> attachments;
        if (fields && creator == getpid()) segments.push_back({mode, attachments});
    }
    return segments;
}

constexpr int kRemovalMarked = 01000;  // SHM_DEST in the mode column

TEST(SharedImage, TheServerReadsThePixelsAndTheSegmentGoesWithTheImage) {
    Display* display = XOpenDisplay(xtest::test_display_name().c_str());
    ASSERT_NE(display, nullptr);
    const int screen = DefaultScreen(display);
    ASSERT_EQ(DefaultDepth(display, screen), 24) << "the tests' server has a 24-bit screen";
    ASSERT_TRUE(XShmQueryExtension(display));
    const Pixmap pixmap = XCreatePixmap(display, DefaultRootWindow(display), 64, 32, 24);
    const GC gc = XCreateGC(display, pixmap, 0, nullptr);

    std::optional<SharedImage> image;
    image.emplace(display, DefaultVisual(display, screen), 24, 64, 32);
    ASSERT_TRUE(image->attached()) << image->why_not();
    ASSERT_NE(image->ximage(), nullptr);
    const std::vector<Segment> segments = own_segments();
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_NE(segments[0].mode & kRemovalMarked, 0) << "not marked for removal once attached";
    EXPECT_EQ(segments[0].attachments, 2) << "this process and the server";

    // A 24-bit ZPixmap holds 32 bits a pixel, 0x00RRGGBB by the visual's masks.
    for (int y = 0; y < 32; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(image->pixels() + y * image->pitch_bytes());
        for (int x = 0; x < 64; ++x) row[x] = static_cast<std::uint32_t>(x * 4 << 16 | y * 8);
    }
    XShmPutImage(display, pixmap, gc, image->ximage(), 0, 0, 0, 0, 64, 32, False);
    XImage* back = XGetImage(display, pixmap, 0, 0, 64, 32, AllPlanes, ZPixmap);
    ASSERT_NE(back, nullptr);
    long differing = 0;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 64; ++x) {
            differing += XGetPixel(back, x, y) != static_cast<unsigned long>(x * 4 << 16 | y * 8);
        }
    }
    XDestroyImage(back);
    EXPECT_EQ(differing, 0);

    // Leaving sends the detach alone and waits for no answer.
    const unsigned long next = NextRequest(display);
    const unsigned long answered = LastKnownRequestProcessed(display);
    image.reset();
    EXPECT_EQ(NextRequest(display), next + 1);
    EXPECT_EQ(LastKnownRequestProcessed(display), answered);
    XSync(display, False);
    EXPECT_TRUE(own_segments().empty()) << "a segment outlived its image";
    XFreeGC(display, gc);
    XFreePixmap(display, pixmap);
    XCloseDisplay(display);
}

// In an IPC namespace of its own a process's segments are not the server's to attach: the
// image is refused with X's reason and leaves nothing, and the checker reads over the
// connection instead. Run in a child, which may leave the test's namespace.
TEST(SharedImage, RefusedFromAnotherIpcNamespaceAndTheCheckerReadsOverTheConnection) {
    const std::string display_name = xtest::test_display_name();
    int report_pipe[2];
    ASSERT_EQ(pipe(report_pipe), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(report_pipe[0]);
        std::string report;
        // root can unshare directly; anyone else through a user namespace of their own.
        if (unshare(CLONE_NEWIPC) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWIPC) != 0) {
            report = "unshare --ipc is not permitted here (it needs root or user namespaces)\n";
        } else if (Display* display = XOpenDisplay(display_name.c_str()); display == nullptr) {
            report = "no display\n";
        } else {
            {
                const SharedImage image(display, DefaultVisual(display, DefaultScreen(display)),
                                        DefaultDepth(display, DefaultScreen(display)), 64, 32);
                report += image.outcome() == SharedImage::Outcome::refused ? "refused\n" : "not refused\n";
                report += image.why_not() + "\n";
                report += image.ximage() == nullptr ? "no image\n" : "an image\n";
            }
            report += std::to_string(own_segments().size()) + " segments\n";
            velmora::check::PictureReader reader(display, DefaultRootWindow(display), 64, 32);
            report += reader.path() + "\n";
            const std::optional<velmora::check::RawPicture> picture = reader.read();
            report += picture ? std::to_string(picture->width) + "x" + std::to_string(picture->height) + ", " +
                                    std::to_string(picture->bytes.size()) + " bytes\n"
                              : "no picture\n";
            XCloseDisplay(display);
        }
        const ssize_t written = write(report_pipe[1], report.data(), report.size());
        _exit(written == static_cast<ssize_t>(report.size()) ? 0 : 1);
    }
    close(report_pipe[1]);
    std::string report;
    char buffer[512];
    for (ssize_t got = 0; (got = read(report_pipe[0], buffer, sizeof buffer)) > 0;) {
        report.append(buffer, static_cast<std::size_t>(got));
    }
    close(report_pipe[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report;

    std::vector<std::string> lines;
    std::istringstream stream(report);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 6u) << report;
    EXPECT_EQ(lines[0], "refused");
    EXPECT_NE(lines[1], "") << "no reason given";
    EXPECT_EQ(lines[2], "no image");
    EXPECT_EQ(lines[3], "0 segments");
    EXPECT_EQ(lines[4], "over the connection (no shared memory: attach refused, " + lines[1] + ")");
    EXPECT_EQ(lines[5], "64x32, 8192 bytes");
}

}  // namespace
