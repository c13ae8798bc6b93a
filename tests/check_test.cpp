// velmora-check against real runs: a build that draws the wrong picture is INVALID, a picture
// that another window covers is not validated, and a 16-bit screen is judged within its
// quantisation. (tools/compare's test runs every build through it and expects all valid.)

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdlib>
#include <regex>

#include "private_x_server.hpp"
#include "velmora_process.hpp"

namespace {

// velmora-check --run PROGRAM, watched like a run of velmora itself.
xtest::RunOptions checked_run(const std::string& display, const char* program) {
    xtest::RunOptions options;
    options.display = display;
    options.wrapper = {VELMORA_CHECK_PATH, "--run"};
    options.binary = program;
    return options;
}

std::string verdict_line(const xtest::RunResult& run) {
    const std::size_t end = run.out.find_last_not_of('\n');
    const std::size_t start = run.out.rfind('\n', end);
    return run.out.substr(start == std::string::npos ? 0 : start + 1, end == std::string::npos ? 0 : end - start);
}

int exit_status(const xtest::RunResult& run) {
    return run.finished && WIFEXITED(run.wait_status) ? WEXITSTATUS(run.wait_status) : -1;
}

TEST(Checker, ABuildCompiledWithFastMathIsInvalid) {
    const xtest::RunResult run = xtest::run_velmora(checked_run(xtest::test_display_name(), VELMORA_FAST_MATH_PATH));
    std::smatch match;
    const std::string line = verdict_line(run);
    ASSERT_TRUE(std::regex_match(line, match,
                                 std::regex("picture INVALID: ([0-9]+) pixels differ from the last frame \\(A=[0-9]+, "
                                            "B=[0-9]+\\), first at \\([0-9]+, [0-9]+\\): got #[0-9a-f]{6}, "
                                            "expected #[0-9a-f]{6}")))
        << run.out << run.err;
    EXPECT_EQ(exit_status(run), 1);
    // -ffast-math divides by a reciprocal: a few sines move, and with them pixels next to a
    // half-integer, not whole regions.
    const long differing = std::stol(match[1]);
    EXPECT_GT(differing, 0);
    EXPECT_LT(differing, 20000);
}

TEST(Checker, APictureCoveredDuringThePauseIsNotValidated) {
    Display* probe = xtest::open_test_display();
    ASSERT_NE(probe, nullptr);
    xtest::RunOptions options = checked_run(xtest::test_display_name(), VELMORA_PATH);
    Window cover = 0;
    options.during_run = [&](pid_t, double since_startup_s, Display*, Window window) {
        if (cover == 0 && window != 0 && since_startup_s > 5) {
            cover = XCreateSimpleWindow(probe, DefaultRootWindow(probe), 600, 300, 400, 300, 0, 0, 0xFFFFFF);
            XSetWindowAttributes attributes{};
            attributes.override_redirect = True;
            XChangeWindowAttributes(probe, cover, CWOverrideRedirect, &attributes);
            XMapRaised(probe, cover);
            XSync(probe, False);
        }
    };
    const xtest::RunResult run = xtest::run_velmora(options);
    ASSERT_NE(cover, 0u);
    XDestroyWindow(probe, cover);
    XCloseDisplay(probe);
    EXPECT_EQ(verdict_line(run), "picture not validated: another window covers the picture") << run.out << run.err;
    EXPECT_EQ(exit_status(run), 2);
}

TEST(Checker, ASixteenBitScreenIsJudgedWithinItsQuantisation) {
    const xtest::PrivateXServer server(16, true);
    ASSERT_TRUE(server.started());
    const xtest::RunResult run = xtest::run_velmora(checked_run(server.display(), VELMORA_PATH));
    EXPECT_TRUE(std::regex_match(verdict_line(run),
                                 std::regex("picture valid: last frame \\(A=[0-9]+, B=[0-9]+\\) exact, 919601 pixels, "
                                            "within the screen's 5-6-5 quantisation")))
        << run.out << run.err;
    EXPECT_EQ(exit_status(run), 0);
}

}  // namespace
