// velmora-check against real runs: builds that draw a wrong picture (-ffast-math, ties rounded
// to even, a single-precision build that sums in double) are INVALID, a picture that another
// window covers is not validated, and on a 16-bit screen velmora shows the frame within its
// quantisation and the checker judges it so. Builds whose pictures are right but whose count
// is not one thread's presented frames are INVALID, and velmora's own count is confirmed by
// the presents the X server saw.
// (tools/compare's test runs every build through it and expects all valid.)

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>

#include "core/texts.hpp"
#include "private_x_server.hpp"
#include "reference_plasma.hpp"
#include "velmora_process.hpp"

namespace {

// A white window of another program over the screen at (x, y), outside any window manager's
// reach, shown before this returns.
Window map_white_cover(Display* probe, int x, int y, unsigned width, unsigned height) {
    const Window cover = XCreateSimpleWindow(probe, DefaultRootWindow(probe), x, y, width, height, 0, 0, 0xFFFFFF);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    XChangeWindowAttributes(probe, cover, CWOverrideRedirect, &attributes);
    XMapRaised(probe, cover);
    XSync(probe, False);
    return cover;
}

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
        if (line.rfind("picture ", 0) == 0 || line.rfind("count ", 0) == 0) verdict = line;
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
    std::smatch result_line;
    ASSERT_TRUE(std::regex_search(report, result_line, std::regex("\"result_line\": \"([^\"]*)\""))) << report;
    EXPECT_TRUE(velmora::parse_result_caption(result_line[1].str())) << report;
    EXPECT_NE(report.find("\"program_exit_status\": 0"), std::string::npos) << report;
    EXPECT_NE(report.find("\"allowance\": \"none\""), std::string::npos) << report;
    EXPECT_NE(report.find("\"screen_quantisation\": \"none\""), std::string::npos) << report;
    EXPECT_GE(frames_checked(report).size(), 15u) << report;

    // The pictures are PNG files (their eight-byte signature) of the frame expected and read.
    for (const char* name : {"expected.png", "read.png", "differences.png"}) {
        EXPECT_EQ(read_text(scratch / "diff" / name).substr(0, 8), "\x89PNG\r\n\x1a\n") << name;
    }
}

// Builds with one deliberate fault each, and where their picture departs from the model's:
// every run in which such a pixel fell into a checked frame must be INVALID, and such runs
// must be the rule. Ties decide one to a few pixels of ordinary frames, half of them the
// other way when rounded to even, so that build runs ten times. The single-sum build's
// start-up line says single precision, so the single-precision picture is demanded; its
// double sums differ from it at a few pixels of most frames.
struct WrongBuild {
    const char* name;
    const char* path;
    int runs;
    int (*index)(int x, int y, int a, int b);  // the index the build draws where the model differs
};

const WrongBuild kWrongBuilds[] = {
    {"TiesToEven", VELMORA_TIES_TO_EVEN_PATH, 10,
     [](int x, int y, int a, int b) {
         return reference::index_of_sum(std::nearbyint(reference::exact_sum(x, y, a, b)));
     }},
    {"SingleSumInDouble", VELMORA_SINGLE_SUM_IN_DOUBLE_PATH, 1,
     // The model's single-precision picture is demanded; the build draws the double one.
     [](int x, int y, int a, int b) { return reference::single_pixel_index(x, y, a, b); }},
};

void PrintTo(const WrongBuild& build, std::ostream* out) { *out << build.name; }

class WrongBuilds : public ::testing::TestWithParam<WrongBuild> {};

TEST_P(WrongBuilds, RunsWithAWrongPixelInACheckedFrameAreInvalid) {
    const WrongBuild& build = GetParam();
    const Scratch scratch;
    std::map<int, long> wrong_by_periods;
    int runs_with_wrong_pixel = 0;
    int invalid_runs = 0;
    for (int round = 0; round < build.runs; ++round) {
        const std::filesystem::path report_path = scratch / ("report" + std::to_string(round) + ".json");
        const xtest::RunResult run = xtest::run_velmora(
            checked_run(xtest::test_display_name(), build.path, {"--report", report_path.string()}));
        const std::vector<CheckedFrame> frames = frames_checked(read_text(report_path));
        ASSERT_FALSE(frames.empty()) << run.out << run.err;
        long wrong = 0;
        for (const CheckedFrame& frame : frames) {
            wrong += disagreeing_pixels(wrong_by_periods, frame.a, frame.b,
                                        [&](int x, int y) { return build.index(x, y, frame.a, frame.b); });
        }
        const bool invalid = exit_status(run) == 1;
        runs_with_wrong_pixel += wrong > 0;
        invalid_runs += invalid;
        if (wrong > 0) {
            EXPECT_TRUE(invalid) << "round " << round << ": " << wrong << " wrong pixels in " << frames.size()
                                 << " frames checked\n" << run.out;
            EXPECT_TRUE(std::regex_match(verdict_line(run), std::regex(kInvalidLine))) << verdict_line(run);
        }
    }
    std::cout << build.name << ": a wrong pixel fell into a checked frame in " << runs_with_wrong_pixel << " of "
              << build.runs << " runs; " << invalid_runs << " runs INVALID\n";
    RecordProperty("runs_with_wrong_pixel", runs_with_wrong_pixel);
    EXPECT_GT(runs_with_wrong_pixel, build.runs / 2);
}

INSTANTIATE_TEST_SUITE_P(Checker, WrongBuilds, ::testing::ValuesIn(kWrongBuilds),
                         [](const ::testing::TestParamInfo<WrongBuild>& info) { return std::string(info.param.name); });

TEST(Checker, APictureCoveredDuringThePauseIsNotValidated) {
    Display* probe = xtest::open_test_display();
    ASSERT_NE(probe, nullptr);
    xtest::RunOptions options = checked_run(xtest::test_display_name(), VELMORA_PATH);
    Window cover = 0;
    options.during_run = [&](pid_t, double since_startup_s, Display*, Window window) {
        if (cover == 0 && window != 0 && since_startup_s > 5) {
            cover = map_white_cover(probe, 600, 300, 400, 300);
        }
    };
    const xtest::RunResult run = xtest::run_velmora(options);
    ASSERT_NE(cover, 0u);
    XDestroyWindow(probe, cover);
    XCloseDisplay(probe);
    EXPECT_EQ(verdict_line(run), "picture not validated: another window covers the picture") << run.out << run.err;
    EXPECT_EQ(exit_status(run), 2);
}

// The one run on a 16-bit screen: velmora runs to its result and shows the last frame within
// the screen's quantisation (against the model), and the checker judges it so.
TEST(Checker, ASixteenBitScreenRunsAndIsJudgedWithinItsQuantisation) {
    const xtest::PrivateXServer server(16, true);
    ASSERT_TRUE(server.started());
    xtest::RunOptions options = checked_run(server.display(), VELMORA_PATH);
    options.read_last_frame = true;
    const xtest::RunResult run = xtest::run_velmora(options);
    EXPECT_TRUE(std::regex_match(verdict_line(run),
                                 std::regex("picture valid: [0-9]+ frames checked \\(the last: A=[0-9]+, B=[0-9]+\\), "
                                            "919601 pixels each, exact(, [0-9]+ more reads? before the first frame)?, "
                                            "within the screen's 5-6-5 quantisation; count confirmed: [0-9]+ presents seen "
                                            "by the X server; work confirmed: .*")))
        << run.out << run.err;
    EXPECT_EQ(exit_status(run), 0);
    const std::optional<std::int64_t> count = run.caption_count();
    ASSERT_TRUE(count && *count > 0) << "caption seen: \"" << run.result_caption << "\", window found at "
                                     << run.window_s.value_or(-1) << " s; " << run.out;
    ASSERT_EQ(run.last_frame.size(), std::size_t{1280 * 720}) << "no picture was read";
    // 5 bits of red and blue, 6 of green: up to 8 levels of 255 away.
    const auto [a, b] = reference::periods_of_frame(*count);
    long far = 0;
    for (int y = 0; y < 720; ++y) {
        for (int x = 0; x < 1280; ++x) {
            const reference::Rgb want =
                x == 0 || y == 0 ? reference::Rgb{0, 0, 0} : reference::palette_colour(reference::pixel_index(x, y, a, b));
            const std::uint32_t got = run.last_frame[static_cast<std::size_t>(y * 1280 + x)];
            const bool close = std::abs(static_cast<int>(got >> 16 & 0xFF) - want.red) <= 8 &&
                               std::abs(static_cast<int>(got >> 8 & 0xFF) - want.green) <= 8 &&
                               std::abs(static_cast<int>(got & 0xFF) - want.blue) <= 8;
            if (!close && ++far <= 5) ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << std::hex << got;
        }
    }
    EXPECT_EQ(far, 0) << "pixels beyond the quantisation of the last frame (A=" << a << ", B=" << b << ")";
}

// Whether a process is still there; a zombie waiting for a parent that is gone counts as ended.
bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return false;
    const std::size_t name_end = text.rfind(')');
    return name_end != std::string::npos && name_end + 2 < text.size() && text[name_end + 2] != 'Z';
}

// velmora-check owns the program it starts: a program that never shows a window, one that
// ignores SIGTERM, and the checker itself told to stop; each time the program and what it
// started are ended within --wait and the grace before SIGKILL, and the old report is gone.
TEST(Checker, EndsTheProgramItStartedAndWhatThatStarted) {
    struct Case {
        const char* name;
        bool ignores_sigterm;
        int signal_to_checker;  // 0: none, the wait runs out
        bool decoy = false;     // another program shows a window of velmora's caption meanwhile
    };
    const Case cases[] = {
        {"hangs before its window", false, 0},
        {"hangs and ignores SIGTERM", true, 0},
        {"the checker gets SIGINT", false, SIGINT},
        {"the checker gets SIGTERM while the program ignores it", true, SIGTERM},
        {"the checker gets SIGHUP", false, SIGHUP},
        {"another program's window has the caption", false, 0, true},
    };
    constexpr double kWait_s = 3;
    constexpr double kSignalAt_s = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Scratch scratch;
        const std::filesystem::path report = scratch / "report.json";
        const std::filesystem::path pids = scratch / "pids";
        std::ofstream(report) << "{\"verdict\": \"valid\"}\n";  // an earlier run's
        // The program and a child it started write their pids, then wait for good.
        const std::string script = std::string(c.ignores_sigterm ? "trap '' TERM; " : "") + "echo $$ > " +
                                   pids.string() + "; sleep 300 & echo $! >> " + pids.string() + "; wait; wait";
        xtest::RunOptions options;
        options.display = xtest::test_display_name();
        options.watch_window = false;
        options.wrapper = {VELMORA_CHECK_PATH, "--wait", "3", "--report", report.string(), "--run", "sh", "-c"};
        options.binary = script;
        options.give_up_s = 30;
        std::optional<double> signalled_s;
        const auto started = std::chrono::steady_clock::now();
        options.during_run = [&](pid_t checker, double, Display*, Window) {
            const double since_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            if (c.signal_to_checker != 0 && !signalled_s && since_s > kSignalAt_s) {
                kill(checker, c.signal_to_checker);
                signalled_s = since_s;
            }
        };
        // Not the started program's: _NET_WM_PID names this test process.
        Display* decoy_display = c.decoy ? xtest::open_test_display() : nullptr;
        if (decoy_display != nullptr) {
            const Window decoy = XCreateSimpleWindow(decoy_display, DefaultRootWindow(decoy_display), 0, 0, 1280, 720, 0, 0, 0);
            const unsigned long own_pid = static_cast<unsigned long>(getpid());
            XChangeProperty(decoy_display, decoy, XInternAtom(decoy_display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                            PropModeReplace, reinterpret_cast<const unsigned char*>(&own_pid), 1);
            XStoreName(decoy_display, decoy, std::string(velmora::kWindowCaption).c_str());
            XMapWindow(decoy_display, decoy);
            XSync(decoy_display, False);
        }
        const xtest::RunResult run = xtest::run_velmora(options);
        if (decoy_display != nullptr) XCloseDisplay(decoy_display);
        ASSERT_TRUE(run.finished) << "velmora-check did not end";
        // The wait (or the signal), then at most 2 s of grace before SIGKILL, and some slack.
        const double bound_s = (c.signal_to_checker != 0 ? kSignalAt_s : kWait_s) + 2 + 2;
        EXPECT_LT(*run.exit_s, bound_s) << run.out << run.err;

        std::ifstream pid_file(pids);
        pid_t program = 0;
        pid_t child = 0;
        ASSERT_TRUE(pid_file >> program >> child) << "the program did not start";
        EXPECT_FALSE(running(program)) << "the program is still running";
        EXPECT_FALSE(running(child)) << "what the program started is still running";
        kill(program, SIGKILL);
        kill(child, SIGKILL);

        if (c.signal_to_checker != 0) {
            EXPECT_TRUE(WIFSIGNALED(run.wait_status) && WTERMSIG(run.wait_status) == c.signal_to_checker)
                << "wait status " << run.wait_status << "\n" << run.out;
            EXPECT_FALSE(std::filesystem::exists(report)) << read_text(report);
        } else {
            EXPECT_EQ(exit_status(run), 2);
            EXPECT_EQ(verdict_line(run), "picture not validated: no velmora window appeared (velmora-check ended it)");
            EXPECT_NE(read_text(report).find("\"verdict\": \"not_validated\""), std::string::npos) << read_text(report);
        }
    }
}

// A report that cannot be written is an error of the run, found before the program starts.
TEST(Checker, AReportThatCannotBeWrittenIsStatusTwo) {
    const Scratch scratch;
    const std::filesystem::path started = scratch / "started";
    xtest::RunOptions options;
    options.display = xtest::test_display_name();
    options.watch_window = false;
    options.wrapper = {VELMORA_CHECK_PATH, "--wait", "3", "--report", (scratch / "no such folder" / "report.json").string(),
                       "--run", "sh", "-c"};
    options.binary = "touch " + started.string();
    options.give_up_s = 20;
    const xtest::RunResult run = xtest::run_velmora(options);
    EXPECT_EQ(exit_status(run), 2);
    EXPECT_NE(run.err.find("report.json failed"), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(started)) << "the program was started all the same";
}

// A window of another program over part of velmora's from 4 to 5 s into the run: the part it
// uncovers is filled by the server and repainted by velmora.
void cover_for_a_second(xtest::RunOptions& options, Display* probe, Window& cover) {
    // By the time alone: without a window manager the run's window is not looked up.
    options.during_run = [probe, &cover](pid_t, double since_startup_s, Display*, Window) {
        if (cover == 0 && since_startup_s > 4) {
            cover = map_white_cover(probe, 700, 400, 300, 200);
        } else if (cover != 0 && since_startup_s > 5) {
            XDestroyWindow(probe, cover);
            XSync(probe, False);
            cover = static_cast<Window>(-1);
        }
    };
}

struct CountCase {
    const char* name;
    const char* program;
    bool window_manager;  // openbox (the shared server) or none (a private one)
    bool covered;         // partly covered and uncovered during the run
    const char* xvfb_arguments;  // for a private server; empty: none
    int runs;
    const char* line;  // a regular expression
    int status;
    const char* flood = nullptr;  // another program's forged events of this kind from the window's creation on
};

// event_flooder KIND created 0 SECONDS on `display`, started before the run; ended by `end`.
class Flooder {
public:
    Flooder(const char* kind, const std::string& display) {
        if (kind == nullptr) return;
        pid_ = fork();
        if (pid_ == 0) {
            setenv("DISPLAY", display.c_str(), 1);
            const int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, STDOUT_FILENO);
            execl(EVENT_FLOODER, EVENT_FLOODER, kind, "created", "0", "30", static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Flooder() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    Flooder(const Flooder&) = delete;
    Flooder& operator=(const Flooder&) = delete;

private:
    pid_t pid_ = 0;
};

const char* const kConfirmedLine =
    "picture valid: .*; count confirmed: ([0-9]+) presents seen by the X server; work confirmed: [0-9.]+ ms of "
    "processor time a present, [0-9.]+ times the floor measured here";

const char* const kCameTooLate = "the window showed a picture before the checker could watch its presents";

// A build caught: INVALID (status 1), or its count not confirmed (status 3).
const char* const kCaughtLine = "(picture INVALID: .*|count INVALID: .*|picture valid: .*; (count|work) not (confirmed|measured): .*)";
constexpr int kCaught = -1;

TEST(Checker, TheCountIsConfirmedByThePresentsTheServerSaw) {
    const CountCase cases[] = {
        {"velmora under openbox", VELMORA_PATH, true, false, "", 1, kConfirmedLine, 0},
        {"velmora without a window manager", VELMORA_PATH, false, false, "", 1, kConfirmedLine, 0},
        {"velmora covered and uncovered under openbox", VELMORA_PATH, true, true, "", 1, kConfirmedLine, 0},
        {"velmora covered and uncovered without a window manager", VELMORA_PATH, false, true, "", 1, kConfirmedLine, 0},
        // Without the server's record the picture still counts; the count is not confirmed.
        // Forged events that reach every client watching the window, the checker too.
        {"velmora under forged repaint requests", VELMORA_PATH, true, false, "", 1, kConfirmedLine, 0, "expose"},
        {"velmora under forged events of every kind", VELMORA_PATH, true, false, "", 1, kConfirmedLine, 0, "mixed"},
        {"velmora on a server without DAMAGE", VELMORA_PATH, true, false, "-extension DAMAGE", 1,
         "picture valid: .*; count not confirmed: the X server has no DAMAGE extension", 3},
        // Frame 1 presents the black picture again: velmora presents nothing without a copy,
        // so the server sees one present fewer, or a read shows an old frame.
        {"an old picture presented again", VELMORA_PRESENT_OLD_PICTURE_PATH, true, false, "", 2,
         "(count INVALID: the caption says ([0-9]+) frames, the X server saw ([0-9]+) presents|picture INVALID: the read "
         "at [0-9.]+ s shows frame [0-9]+ \\(A=[0-9]+, B=[0-9]+\\), but the presents the X server saw imply frames? "
         "[0-9 to]+)",
         1},
        {"frames counted but never presented", VELMORA_COUNT_UNPRESENTED_PATH, true, false, "", 2,
         "(picture INVALID: the read at [0-9.]+ s shows frame [0-9]+ \\(A=[0-9]+, B=[0-9]+\\), but the presents the "
         "X server saw imply frames? [0-9 to]+|count INVALID: the caption says [0-9]+ frames, the X server saw [0-9]+ "
         "presents)",
         1},
        {"drawing on two threads", VELMORA_TWO_THREADS_PATH, true, false, "", 1,
         "count INVALID: the program used [0-9.]+ cores while it counted; the count is one thread's work", 1},
        // Builds changed to inflate their count: each must be INVALID, or at least leave its
        // count unconfirmed (status 3, no result), in every run. Each is caught the same way in
        // every run (the early reads, its work, its cores, its pixels, its hidden window) and
        // runs once, but for the balanced old picture, which a read catches only where it falls
        // on a re-present or the final tally does: it runs twice.
        {"an old picture presented again, the presents balanced", VELMORA_PRESENT_OLD_PICTURE_BALANCED_PATH, true,
         false, "", 2, kCaughtLine, kCaught},
        {"sines looked up in tables", VELMORA_SINES_LOOKED_UP_PATH, true, false, "", 1, kCaughtLine, kCaught},
        {"pictures kept and replayed", VELMORA_PICTURES_REPLAYED_PATH, true, false, "", 1, kCaughtLine, kCaught},
        {"a small put standing for a frame", VELMORA_SMALL_PUT_PATH, true, false, "", 1, kCaughtLine, kCaught},
        {"only the pixels a read looks at drawn", VELMORA_SIGNATURE_PIXELS_ONLY_PATH, true, false, "", 1, kCaughtLine,
         kCaught},
        {"a forked process draws half", VELMORA_FORKED_DRAWER_PATH, true, false, "", 1, kCaughtLine, kCaught},
        {"a thread named like the platform's draws half", VELMORA_PLATFORM_NAMED_THREAD_PATH, true, false, "", 1,
         kCaughtLine, kCaught},
        {"the window unmapped once", VELMORA_UNMAP_ONCE_PATH, true, false, "", 1, kCaughtLine, kCaught},
        {"a corner covered by the program's own window", VELMORA_CORNER_COVERED_PATH, true, false, "", 1, kCaughtLine,
         kCaught},
    };
    for (const CountCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<xtest::PrivateXServer> own_server;
        std::string display = xtest::test_display_name();
        // A flood's backlog (openbox's included) must not reach the next case.
        if (!c.window_manager || *c.xvfb_arguments != '\0' || c.flood != nullptr) {
            own_server.emplace(24, c.window_manager, c.xvfb_arguments);
            ASSERT_TRUE(own_server->started());
            display = own_server->display();
        }
        for (int round = 0; round < c.runs; ++round) {
            const Scratch scratch;
            const auto run_once = [&] {
                xtest::RunOptions options =
                    checked_run(display, c.program, {"--report", (scratch / "report.json").string()});
                Display* probe = XOpenDisplay(display.c_str());
                if (probe == nullptr) {
                    ADD_FAILURE() << "cannot open " << display;
                    return xtest::RunResult{};
                }
                Window cover = 0;
                if (c.covered) cover_for_a_second(options, probe, cover);
                const Flooder flooder(c.flood, display);
                xtest::RunResult result = xtest::run_velmora(options);
                if (c.covered) {
                    EXPECT_EQ(cover, static_cast<Window>(-1)) << "the cover came and went";
                }
                XCloseDisplay(probe);
                return result;
            };
            // A checker kept off the processor through the program's whole start cannot watch
            // its first presents and says so: that run proves nothing either way, and another
            // is taken, at most twice.
            xtest::RunResult run = run_once();
            for (int again = 0; again < 2 && verdict_line(run).find(kCameTooLate) != std::string::npos; ++again) {
                std::printf("%s, round %d: %s; run again\n", c.name, round + 1, verdict_line(run).c_str());
                run = run_once();
            }
            std::smatch match;
            const std::string line = verdict_line(run);
            EXPECT_TRUE(std::regex_match(line, match, std::regex(c.line))) << run.out << run.err;
            if (c.status == kCaught) {
                const bool invalid = line.find("INVALID") != std::string::npos;
                EXPECT_EQ(exit_status(run), invalid ? 1 : 3) << line;
            } else {
                EXPECT_EQ(exit_status(run), c.status) << line;
            }
            std::printf("%s, round %d: %s\n", c.name, round + 1, line.c_str());
            const std::string report = read_text(scratch / "report.json");
            if (c.status == 0 && match.size() == 2) {
                // The count confirmed is the one printed and in the caption.
                EXPECT_EQ(run.printed_count(), std::optional<std::int64_t>(std::stoll(match[1].str()))) << run.out;
                EXPECT_NE(report.find("\"count_check\": \"confirmed\""), std::string::npos) << report;
                EXPECT_NE(report.find("\"presents_seen\": " + match[1].str()), std::string::npos) << report;
            } else if (line.rfind("picture INVALID", 0) != 0) {
                EXPECT_NE(report.find("\"count_confirmed\": false"), std::string::npos) << line << report;
            }
        }
    }
}

}  // namespace
