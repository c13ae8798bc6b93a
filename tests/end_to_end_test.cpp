// The real velmora binary under the private X server with openbox, undisturbed and with a
// close request that it ignores: its window, the result caption's form and timing, the lines
// it prints, its exit status, and how its frames reach the X server.

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

#include "velmora_process.hpp"

namespace {

TEST(EndToEnd, TimesTenSecondsFromAVisibleWindowShowsTheCountTwoSecondsAndExitsZero) {
    struct Case {
        const char* name;
        bool send_close;  // a close request 3 s after the start-up line
    };
    const Case cases[] = {{"close request", true}, {"undisturbed", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xtest::RunOptions options;
        options.display = xtest::test_display_name();
        options.x_server_pid = xtest::test_x_server_pid();
        bool close_sent = false;
        options.during_run = [&](pid_t, double since_startup_s, Display* probe, Window window) {
            if (c.send_close && !close_sent && window != 0 && since_startup_s > 3) {
                xtest::send_close_request(probe, window);
                close_sent = true;
            }
        };
        const xtest::RunResult run = xtest::run_velmora(options);

        ASSERT_TRUE(run.finished) << "velmora did not end within 40 s";
        ASSERT_TRUE(run.exited_with(0)) << "wait status " << run.wait_status << "; stderr: " << run.err;
        ASSERT_TRUE(run.viewable_s && run.result_s) << "the window was not seen on screen with its result";
        EXPECT_EQ(close_sent, c.send_close);
        EXPECT_GT(run.caption_count().value_or(0), 0) << run.result_caption;
        // The X server's times, which no delay of this observer moves: openbox lists the
        // window before it maps it, and the clock starts only once the window is on screen,
        // so the result caption comes at least ten seconds after the listing; the window is
        // destroyed, and taken off the list, after the two-second pause.
        ASSERT_TRUE(run.listed_ms && run.result_caption_ms && run.unlisted_ms)
            << "the X server's times of the listing, the caption and the unlisting were not all seen";
        const long timed_ms = static_cast<long>(*run.result_caption_ms - *run.listed_ms);
        const long closing_ms = static_cast<long>(*run.unlisted_ms - *run.result_caption_ms);
        std::printf("%s: listed to result caption %ld ms, result caption to unlisted %ld ms (X server times)\n",
                    c.name, timed_ms, closing_ms);
        EXPECT_GE(timed_ms, 10000);
        EXPECT_LT(timed_ms, 11000);
        EXPECT_GT(closing_ms, 1900);
        EXPECT_LT(closing_ms, 3000);

        // Two lines: the build and presentation path, then the caption's text.
        const std::regex lines("velmora: (double|single) precision, [^\n]*; X11 display [^\n]*, presented by the X "
                               "server through shared memory \\(2 images\\)\n"
                               "([^\n]*)\n");
        std::smatch match;
        ASSERT_TRUE(std::regex_match(run.out, match, lines)) << run.out;
        EXPECT_EQ(match[2].str(), run.result_caption);
        EXPECT_EQ(run.err, "");
        // What the line says, seen from outside: the X server attached velmora's segments, and
        // velmora wrote less than one frame's pixels in the whole run.
        EXPECT_GE(run.segments_attached_by_server, 1) << "the X server attached no segment of velmora's";
        ASSERT_GE(run.written_bytes, 0) << "cannot read velmora's /proc/PID/io";
        EXPECT_LT(run.written_bytes, xtest::kFrameBytes) << "frames went over the connection";
        std::printf("%s: velmora wrote %lld bytes\n", c.name, run.written_bytes);
    }
}

}  // namespace
