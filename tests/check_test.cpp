// velmora-check against real runs: builds that draw a wrong picture (-ffast-math, ties rounded
// to even, a single-precision build that sums in double) are INVALID, a picture that another
// window covers is not validated, and a 16-bit screen is judged within its quantisation.
// (tools/compare's test runs every build through it and expects all valid.)

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>

#include "core/texts.hpp"
#include "private_x_server.hpp"
#include "reference_plasma.hpp"
#include "velmora_process.hpp"

namespace {

// A scratch folder for one test's reports and pictures.
class Scratch {
public:
    Scratch()
        : path_(std::filesystem::temp_directory_path() /
                ("velmora-check-test-" + std::to_string(getpid()) + "-" + std::to_string(++count_))) {
        std::filesystem::create_directories(path_);
    }
    ~Scratch() { std::filesystem::remove_all(path_); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    static inline int count_ = 0;
    std::filesystem::path path_;
};

// velmora-check [OPTION...] --run PROGRAM, watched like a run of velmora itself.
xtest::RunOptions checked_run(const std::string& display, const char* program,
                              const std::vector<std::string>& check_options = {}) {
    xtest::RunOptions options;
    options.display = display;
    options.wrapper = {VELMORA_CHECK_PATH};
    options.wrapper.insert(options.wrapper.end(), check_options.begin(), check_options.end());
    options.wrapper.push_back("--run");
    options.binary = program;
    return options;
}

// The verdict: the last line that starts "picture " (the frame times follow it).
std::string verdict_line(const xtest::RunResult& run) {
    std::istringstream lines(run.out);
    std::string verdict;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("picture ", 0) == 0) verdict = line;
    }
    return verdict;
}

int exit_status(const xtest::RunResult& run) {
    return run.finished && WIFEXITED(run.wait_status) ? WEXITSTATUS(run.wait_status) : -1;
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

struct CheckedFrame {
    long long frame;
    int a, b;
    long differing;
};

// The frames a --report lists as checked.
std::vector<CheckedFrame> frames_checked(const std::string& report) {
    static const std::regex item(
        R"(\{"frame": ([0-9]+), "a": ([0-9]+), "b": ([0-9]+), "differing_pixels": ([0-9]+), "allowed_pixels": ([0-9]+)\})");
    std::vector<CheckedFrame> frames;
    for (std::sregex_iterator match(report.begin(), report.end(), item), end; match != end; ++match) {
        frames.push_back({std::stoll((*match)[1]), std::stoi((*match)[2]), std::stoi((*match)[3]), std::stol((*match)[4])});
    }
    return frames;
}

// Pixels of a frame of periods (a, b) where the model's index and `other_index(x, y)`
// disagree; counted once per pair of periods.
template <typename Other>
long disagreeing_pixels(std::map<int, long>& cache, int a, int b, Other&& other_index) {
    auto [entry, added] = cache.try_emplace(a * 64 + b, 0);
    if (!added) return entry->second;
    for (int y = 1; y < 720; ++y) {
        for (int x = 1; x < 1280; ++x) entry->second += other_index(x, y) != reference::pixel_index(x, y, a, b);
    }
    return entry->second;
}

const char* const kInvalidLine =
    "picture INVALID: ([0-9]+) pixels differ from (the last frame|frame [0-9]+) \\(A=[0-9]+, B=[0-9]+\\)"
    "( read at [0-9.]+ s)?, first at \\([0-9]+, [0-9]+\\): got #[0-9a-f]{6}, expected #[0-9a-f]{6}; "
    "[0-9]+ of [0-9]+ frames checked differ";

TEST(Checker, ABuildCompiledWithFastMathIsInvalidWithReportAndPictures) {
    const Scratch scratch;
    const xtest::RunResult run = xtest::run_velmora(
        checked_run(xtest::test_display_name(), VELMORA_FAST_MATH_PATH,
                    {"--report", (scratch / "report.json").string(), "--save-diff", (scratch / "diff").string()}));
    std::smatch match;
    const std::string line = verdict_line(run);
    ASSERT_TRUE(std::regex_match(line, match, std::regex(kInvalidLine))) << run.out << run.err;
    EXPECT_EQ(exit_status(run), 1);
    // -ffast-math divides by a reciprocal: a few sines move, and with them pixels next to a
    // half-integer, not whole regions.
    const long differing = std::stol(match[1]);
    EXPECT_GT(differing, 0);
    EXPECT_LT(differing, 20000);

    const std::string report = read_text(scratch / "report.json");
    EXPECT_NE(report.find("\"verdict\": \"invalid\""), std::string::npos) << report;
    EXPECT_NE(report.find("\"verdict_line\": \"" + line + "\""), std::string::npos) << report;
    EXPECT_NE(report.find("\"startup_line\": \"velmora: double precision"), std::string::npos) << report;
    EXPECT_TRUE(std::regex_search(
        report, std::regex("\"result_line\": \"" + std::string(velmora::kResultPrefix) + "[0-9]+\"")))
        << report;
    EXPECT_NE(report.find("\"program_exit_status\": 0"), std::string::npos) << report;
    EXPECT_NE(report.find("\"allowance\": \"none\""), std::string::npos) << report;
    EXPECT_NE(report.find("\"screen_quantisation\": \"none\""), std::string::npos) << report;
    EXPECT_GE(frames_checked(report).size(), 15u) << report;

    // The pictures are PNG files (their eight-byte signature) of the frame expected and read.
    for (const char* name : {"expected.png", "read.png", "differences.png"}) {
        EXPECT_EQ(read_text(scratch / "diff" / name).substr(0, 8), "\x89PNG\r\n\x1a\n") << name;
    }
}

// Ties decide one to a few pixels of ordinary frames, half of them the other way when rounded
// to even. Every run in which one fell into a checked frame must be INVALID.
TEST(Checker, ABuildThatRoundsTiesToEvenIsInvalid) {
    const Scratch scratch;
    std::map<int, long> ties_by_periods;
    int runs_with_tie = 0;
    int invalid_runs = 0;
    constexpr int kRuns = 10;
    for (int round = 0; round < kRuns; ++round) {
        const std::filesystem::path report_path = scratch / ("report" + std::to_string(round) + ".json");
        const xtest::RunResult run = xtest::run_velmora(
            checked_run(xtest::test_display_name(), VELMORA_TIES_TO_EVEN_PATH, {"--report", report_path.string()}));
        const std::vector<CheckedFrame> frames = frames_checked(read_text(report_path));
        ASSERT_FALSE(frames.empty()) << run.out << run.err;
        long wrong_ties = 0;
        for (const CheckedFrame& frame : frames) {
            wrong_ties += disagreeing_pixels(ties_by_periods, frame.a, frame.b, [&](int x, int y) {
                const long double sum = reference::exact_sum(x, y, frame.a, frame.b);
                return reference::index_of_sum(std::nearbyint(sum));
            });
        }
        const bool invalid = exit_status(run) == 1;
        runs_with_tie += wrong_ties > 0;
        invalid_runs += invalid;
        if (wrong_ties > 0) {
            EXPECT_TRUE(invalid) << "round " << round << ": " << wrong_ties << " tie pixels rounded to even in "
                                 << frames.size() << " frames checked\n" << run.out;
            EXPECT_TRUE(std::regex_match(verdict_line(run), std::regex(kInvalidLine))) << verdict_line(run);
        }
    }
    std::cout << "ties to even: a wrongly rounded tie fell into a checked frame in " << runs_with_tie << " of "
              << kRuns << " runs; " << invalid_runs << " runs INVALID\n";
    RecordProperty("runs_with_tie", runs_with_tie);
    EXPECT_GT(runs_with_tie, kRuns / 2);
}

// Its start-up line says single precision, so the single-precision picture is demanded; its
// double sums differ from it at a few pixels of most frames.
TEST(Checker, ASinglePrecisionBuildThatSumsInDoubleIsInvalid) {
    const Scratch scratch;
    std::map<int, long> apart_by_periods;
    const std::filesystem::path report_path = scratch / "report.json";
    const xtest::RunResult run = xtest::run_velmora(checked_run(
        xtest::test_display_name(), VELMORA_SINGLE_SUM_IN_DOUBLE_PATH, {"--report", report_path.string()}));
    long apart = 0;
    for (const CheckedFrame& frame : frames_checked(read_text(report_path))) {
        apart += disagreeing_pixels(apart_by_periods, frame.a, frame.b, [&](int x, int y) {
            return reference::single_pixel_index(x, y, frame.a, frame.b);
        });
    }
    ASSERT_GT(apart, 0) << "no checked frame has a pixel where the two precisions differ\n" << run.out;
    EXPECT_TRUE(std::regex_match(verdict_line(run), std::regex(kInvalidLine))) << run.out << run.err;
    EXPECT_EQ(exit_status(run), 1);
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
                                 std::regex("picture valid: [0-9]+ frames checked \\(the last: A=[0-9]+, B=[0-9]+\\), "
                                            "919601 pixels each, exact, within the screen's 5-6-5 quantisation")))
        << run.out << run.err;
    EXPECT_EQ(exit_status(run), 0);
}

}  // namespace
