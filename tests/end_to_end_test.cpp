// The real velmora binary under the private X server with openbox, three runs: its window,
// the result caption's form and timing, the lines it prints, its exit status, and a close
// request that it ignores.

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

#include "velmora_process.hpp"

namespace {

TEST(EndToEnd, TimesTenSecondsFromAVisibleWindowShowsTheCountTwoSecondsAndExitsZero) {
    for (int run_number = 1; run_number <= 3; ++run_number) {
        SCOPED_TRACE("run " + std::to_string(run_number));
        xtest::RunOptions options;
        options.display = xtest::test_display_name();
        const bool send_close = run_number == 1;
        bool close_sent = false;
        options.during_run = [&](pid_t, double since_startup_s, Display* probe, Window window) {
            if (send_close && !close_sent && window != 0 && since_startup_s > 3) {
                xtest::send_close_request(probe, window);
                close_sent = true;
            }
        };
        const xtest::RunResult run = xtest::run_velmora(options);

        ASSERT_TRUE(run.finished) << "velmora did not end within 40 s";
        ASSERT_TRUE(run.exited_with(0)) << "wait status " << run.wait_status << "; stderr: " << run.err;
        ASSERT_TRUE(run.viewable_s && run.result_s && run.exit_s);
        EXPECT_EQ(close_sent, send_close);
        EXPECT_TRUE(std::regex_match(run.result_caption, std::regex("Plasma 10 seconds benchmark - [1-9][0-9]*")))
            << run.result_caption;
        // The clock starts only once the window is on screen, so another client sees it
        // viewable at least ten seconds before the result.
        const double timed_s = *run.result_s - *run.viewable_s;
        const double closing_s = *run.exit_s - *run.result_s;
        std::printf("run %d: viewable to result caption %.3f s, result to exit %.3f s\n", run_number, timed_s,
                    closing_s);
        EXPECT_GE(timed_s, 10.0);
        EXPECT_LT(timed_s, 11.0);
        EXPECT_GT(closing_s, 1.9);
        EXPECT_LT(closing_s, 3.0);

        // Two lines: the build and presentation path, then the caption's text.
        const std::regex lines("velmora: (double|single) precision, [^\n]*; X11 display [^\n]*, presented by the X "
                               "server through shared memory \\(2 images\\)\n"
                               "(Plasma 10 seconds benchmark - [0-9]+)\n");
        std::smatch match;
        ASSERT_TRUE(std::regex_match(run.out, match, lines)) << run.out;
        EXPECT_EQ(match[2].str(), run.result_caption);
        EXPECT_EQ(run.err, "");
    }
}

}  // namespace
