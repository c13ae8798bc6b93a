// velmora-check: watches one run of any velmora build on the current X display and tells
// whether its count came from the right picture and from the presents the X server saw. This
// file holds the options, puts the watch, the program and the judgement together, and prints
// the one verdict line.
//
//   velmora-check [OPTION...]                        watch a run started elsewhere
//   velmora-check [OPTION...] --run PROGRAM [ARG...]  start PROGRAM and watch it
//   --precision double|single   the program's arithmetic (default: from its start-up line)
//   --rand c|msvcrt             whose rand() sequence it draws (msvcrt: a Windows build under wine)
//   --foreign-sinf              its sinf is not this C library's: one palette step allowed
//                               next to a half-integer, counted in the verdict
//   --wait SECONDS              for the window and its result (default 60)
//   --no-sampling               read the last frame only
//   --save-diff DIR             on an INVALID verdict, PNGs of the frame expected and read
//   --report FILE               the run and the verdict as JSON
//   --frames FILE               one row per present of the timed run, in PresentMon's CSV columns
//   --report-identity           the report also names the host, the user and the program's path
//
// The verdict line on stdout, then the frame times once the run was judged; exit 0 "picture
// valid ... count confirmed ... work confirmed" (the only result), 1 "picture INVALID" or "count
// INVALID", 2 "not validated" (or a report, frames file or picture that could not be written),
// 3 "picture valid" with its count not confirmed (no result). A started
// program is ended, with what it started, when the wait runs out, on SIGINT, SIGTERM or
// SIGHUP, and on the checker's errors.

#include <X11/Xlib.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/texts.hpp"
#include "check/child_process.hpp"
#include "check/cpu_use.hpp"
#include "check/desktop_facts.hpp"
#include "check/frame_times.hpp"
#include "check/report.hpp"
#include "check/run_judgement.hpp"
#include "check/event_filter.hpp"
#include "check/verdict_words.hpp"
#include "check/window_owner.hpp"
#include "check/window_watch.hpp"
#include "check/work_check.hpp"

namespace {

using namespace velmora::check;

struct Options {
    std::optional<Precision> precision;
    RandLibrary rand_library = RandLibrary::c;
    Allowance allowance = Allowance::none;
    WatchOptions watch;
    std::string save_diff_directory;
    std::string report_path;
    std::string frames_path;
    bool report_identity = false;
    std::vector<std::string> program;  // --run: the program to start
};

int usage() {
    std::fprintf(stderr,
                 "usage: velmora-check [--precision double|single] [--rand c|msvcrt] [--foreign-sinf] [--wait SECONDS]\n"
                 "                     [--no-sampling] [--save-diff DIR] [--report FILE] [--report-identity] [--frames FILE]\n"
                 "                     [--run PROGRAM [ARGUMENT...]]\n");
    return static_cast<int>(Verdict::not_validated);
}

std::optional<Options> parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        const bool has_value = i + 1 < argc;
        if (word == "--precision" && has_value) {
            const std::string value = argv[++i];
            if (value != "double" && value != "single") return std::nullopt;
            options.precision = value == "single" ? Precision::single_precision : Precision::double_precision;
        } else if (word == "--rand" && has_value) {
            const std::string library = argv[++i];
            if (library != "msvcrt" && library != "c") return std::nullopt;
            options.rand_library = library == "msvcrt" ? RandLibrary::msvcrt : RandLibrary::c;
        } else if (word == "--foreign-sinf") {
            options.allowance = Allowance::foreign_sinf;
        } else if (word == "--wait" && has_value) {
            options.watch.wait_s = std::atof(argv[++i]);
            if (options.watch.wait_s <= 0) return std::nullopt;
        } else if (word == "--no-sampling") {
            options.watch.sample_interval_s = 0;
        } else if (word == "--save-diff" && has_value) {
            options.save_diff_directory = argv[++i];
        } else if (word == "--report" && has_value) {
            options.report_path = argv[++i];
        } else if (word == "--report-identity") {
            options.report_identity = true;
        } else if (word == "--frames" && has_value) {
            options.frames_path = argv[++i];
        } else if (word == "--run" && has_value) {
            options.program.assign(argv + i + 1, argv + argc);
            break;
        } else {
            return std::nullopt;
        }
    }
    return options;
}

// The precision the program's start-up line names, when it names one.
std::optional<Precision> announced_precision(const std::optional<std::string>& startup_line) {
    if (!startup_line) return std::nullopt;
    if (startup_line->rfind("velmora: double precision", 0) == 0) return Precision::double_precision;
    if (startup_line->rfind("velmora: single precision", 0) == 0) return Precision::single_precision;
    return std::nullopt;
}

// `origin` receives, for each sample kept, its index among the watch's samples. Each raw
// picture is let go once decoded, so that the run's pictures are held once, not twice.
RunPictures decoded(WatchOutcome& watched, std::vector<std::size_t>& origin) {
    RunPictures pictures;
    pictures.frame_count = watched.frame_count.value_or(0);
    pictures.last = decode(watched.last);
    pictures.last_operations_before = watched.last_operations_before;
    pictures.operations = watched.operations;
    watched.last = RawPicture{};
    for (std::size_t i = 0; i < watched.samples.size(); ++i) {
        TimedPicture& sample = watched.samples[i];
        // A sample of another layout than the last read (the screen changed) cannot be judged.
        if (decodable(sample.picture)) {
            pictures.samples.push_back({sample.at_s, decode(sample.picture), sample.operations_before});
            origin.push_back(i);
        }
        sample.picture = RawPicture{};
    }
    return pictures;
}

// What a program that the checker started printed as its result must be its caption: the
// printed line is what scripts and the Phoronix Test Suite take.
std::optional<std::string> printed_result_fault(const std::optional<std::string>& result_line, std::int64_t frame_count) {
    if (!result_line) return "count INVALID: the program printed no result line; its caption says " + std::to_string(frame_count);
    if (velmora::parse_result_caption(*result_line) != frame_count) {
        return "count INVALID: the program printed \"" + *result_line + "\", its caption says " + std::to_string(frame_count);
    }
    return std::nullopt;
}

// The presents whose times are measured: those of a count the X server's record confirmed.
PresentRecord presents_to_time(const Judgement& judgement) {
    PresentRecord record = judgement.presents;
    if (record.available || !record.unavailable_reason.empty()) return record;
    const std::string not_confirmed = "count not confirmed: ";
    if (judgement.count == CountCheck::invalid) {
        record.unavailable_reason = "the presents do not support the count";
    } else if (judgement.count_text.rfind(not_confirmed, 0) == 0) {
        record.unavailable_reason = judgement.count_text.substr(not_confirmed.size());
    } else {
        record.unavailable_reason = "the count is not confirmed";
    }
    return record;
}

// SIGINT, SIGTERM and SIGHUP end the checker early: recorded here, acted on by the main
// flow, which ends the program and removes what it wrote before it goes the same way.
volatile std::sig_atomic_t stop_signal = 0;
pid_t program_group = 0;  // the started program's group, for the connection's loss

void on_stop_signal(int number) {
    stop_signal = number;
}

void catch_stop_signals() {
    struct sigaction action{};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a wait in progress returns, and the watch looks at the flag.
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) sigaction(number, &action, nullptr);
}

[[noreturn]] void end_by_signal(int number) {
    std::signal(number, SIG_DFL);
    std::raise(number);
    std::_Exit(128 + number);
}

// Xlib ends the process when the connection breaks, so the started program is ended here.
int on_connection_lost(Display*) {
    if (program_group > 0) {
        kill(-program_group, SIGTERM);
        sleep(1);
        kill(-program_group, SIGKILL);
    }
    std::printf("picture not validated: lost the connection to the X server\n");
    std::fflush(stdout);
    std::_Exit(static_cast<int>(Verdict::not_validated));
}

// How long the program may take to end once its result shows: its closing pause is 2 s.
constexpr double kEndAfterResult_s = 5.0;

// Waits for the started program, within kEndAfterResult_s after its result or not at all
// when the watch gave up, and ends it (and what it started) when it is still there. The
// reason the run cannot be judged, if any.
std::optional<std::string> wait_for_program(ChildProcess& child, const WatchOutcome& watched, RunReport& report) {
    std::optional<std::string> refusal = watched.not_validated;
    // A program whose result showed is in its closing pause, whatever the watch made of it;
    // one whose result never showed is ended at once.
    const double allowed_s = watched.frame_count ? kEndAfterResult_s : 0;
    std::optional<int> wait_status = child.wait_for(allowed_s, [] { return stop_signal != 0; });
    const bool ended_here = !wait_status;
    if (ended_here) wait_status = child.end();
    report.program_exit_status = shell_status(*wait_status);
    report.startup_line = child.lines().startup_line;
    report.result_line = child.lines().result_line;
    if (ended_here) {
        refusal = (refusal ? *refusal : "the program did not end within 5 s of its result") +
                  " (velmora-check ended it)";
    } else if (shell_status(*wait_status) != 0) {
        refusal = "the program ended with " + describe_wait_status(*wait_status);
    }
    return refusal;
}

// The pictures of an INVALID run, when asked for; an error of their writing is the checker's.
bool save_pictures(const Options& options, const Judgement& judgement) {
    if (judgement.verdict != Verdict::invalid || options.save_diff_directory.empty() || !judgement.evidence) return true;
    const std::string failed = save_difference_pictures(options.save_diff_directory, *judgement.evidence);
    if (failed.empty()) return true;
    std::fprintf(stderr, "velmora-check: %s\n", failed.c_str());
    return false;
}

// The program's processor time, read at its first operation, at every read kept (parallel to
// the watch's samples) and at its result caption.
struct CpuReadings {
    std::optional<ProcessTimes> run_start, run_end;
    std::vector<std::optional<ProcessTimes>> at_reads;
};

// The work of the timed run and of each interval between two reads tied to the presents.
WorkJudgement measure_work(const Judgement& judgement, const RunPictures& pictures,
                           const std::vector<std::size_t>& origin, const CpuReadings& cpu, double floor_ms) {
    WorkSpan run{*cpu.run_start, *cpu.run_end, pictures.frame_count, ""};
    std::vector<WorkSpan> intervals;
    const Judgement::TiedRead* previous = nullptr;
    for (const Judgement::TiedRead& read : judgement.tied_reads) {
        if (read.sample >= pictures.samples.size()) break;  // the last read, after the result
        const std::optional<ProcessTimes>& at = cpu.at_reads[origin[read.sample]];
        if (!at) continue;
        if (previous != nullptr) {
            const std::optional<ProcessTimes>& before = cpu.at_reads[origin[previous->sample]];
            intervals.push_back({*before, *at, read.frame - previous->frame,
                                 "between the reads at " + seconds_text(pictures.samples[previous->sample].at_s) +
                                     " and " + seconds_text(pictures.samples[read.sample].at_s)});
        }
        previous = &read;
    }
    return judge_work(floor_ms, run, intervals);
}

// Exit status of a valid picture whose count is not confirmed: no result.
constexpr int kCountNotConfirmed = 3;

// The count's own checks on a valid picture: what a started program printed must be its
// caption, the presents must confirm it, and the drawing thread's time a present must reach the
// floor with no other thread's help. Returns the exit status through `finish`.
template <typename Finish>
int judge_count(const Judgement& judgement, const std::optional<WorkJudgement>& work, bool started_here,
                std::int64_t frame_count, RunReport& report, Finish& finish) {
    report.judged_reads = judgement.tied_reads.empty() ? 0 : judgement.tied_reads.size() - 1;
    if (work) {
        report.work = *work;
        report.cores_used = work->cores;
    }
    if (judgement.verdict != Verdict::valid) return finish(judgement.verdict, judgement.line, std::nullopt);
    if (started_here) {
        if (const std::optional<std::string> fault = printed_result_fault(report.result_line, frame_count)) {
            report.count = CountCheck::invalid;
            return finish(Verdict::invalid, *fault, std::nullopt);
        }
    }
    if (judgement.count != CountCheck::confirmed) return finish(Verdict::valid, judgement.line, kCountNotConfirmed);
    if (!work || work->check == WorkCheck::not_measured) {
        report.count = CountCheck::not_confirmed;
        const std::string why = work ? work->text : "velmora-check did not start the program, so it cannot read its processor time";
        return finish(Verdict::valid, judgement.line + "; work not measured: " + why, kCountNotConfirmed);
    }
    if (work->check == WorkCheck::invalid) {
        report.count = CountCheck::invalid;
        return finish(Verdict::invalid, work->text, std::nullopt);
    }
    return finish(Verdict::valid, judgement.line + "; " + work->text, std::nullopt);
}

// The run from the display's opening to the verdict; returns the exit status.
int check_run(const Options& options, RunReport& report) {
    std::unique_ptr<ChildProcess> child;
    std::string frame_times_line;        // printed after the verdict, once the run was judged
    std::vector<Present> timed_presents;  // for --frames: none unless their times were measured
    auto finish = [&](Verdict verdict, const std::string& line, std::optional<int> status) {
        report.verdict = verdict;
        report.verdict_line = line;
        std::printf("%s\n", line.c_str());
        if (!frame_times_line.empty()) std::printf("%s\n", frame_times_line.c_str());
        if (!options.frames_path.empty()) {
            PresentingProcess process{application_name(options.program), std::nullopt};
            if (child && child->started()) process.process_id = static_cast<long>(child->pid());
            if (const std::string failed = write_file(options.frames_path, presentmon_csv(timed_presents, process));
                !failed.empty()) {
                std::fprintf(stderr, "velmora-check: %s\n", failed.c_str());
                std::fflush(stdout);
                return static_cast<int>(Verdict::not_validated);
            }
        }
        std::fflush(stdout);
        return status.value_or(static_cast<int>(verdict));
    };

    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        report.provenance = gather_provenance(options.program, VELMORA_VERSION, options.report_identity);
        const char* name = std::getenv("DISPLAY");
        return finish(Verdict::not_validated,
                      std::string("picture not validated: cannot open display ") +
                          (name != nullptr ? name : "(DISPLAY is not set)"),
                      std::nullopt);
    }
    XSetIOErrorHandler(on_connection_lost);
    // The floor is the frame's sines timed here before the program starts and again in its
    // closing pause, while it draws nothing; the lesser holds, so that a moment when other work
    // crowded this core does not raise it.
    constexpr int kFloorRepetitions = 7;
    const double floor_before_ms = options.program.empty() ? 0 : measure_sines_floor_ms(kFloorRepetitions);
    // Before the program starts, so that reading files and the display costs its run nothing.
    report.provenance = gather_provenance(options.program, VELMORA_VERSION, options.report_identity);
    report.provenance->desktop = desktop_facts(display);

    // Only the server's own events count, from before the program starts to its result.
    auto server_events_only = std::make_unique<EventFilter>(display);
    WatchOptions watch = options.watch;
    if (!options.program.empty()) {
        // Before the program starts, so that its window's creation cannot come unannounced.
        announce_new_windows(display);
        child = std::make_unique<ChildProcess>(options.program);
        if (!child->started()) {
            server_events_only.reset();
            XCloseDisplay(display);
            return finish(Verdict::not_validated,
                          "picture not validated: cannot start " + options.program[0] + ": " + child->error(), std::nullopt);
        }
        program_group = child->pid();
        const pid_t program = child->pid();
        watch.accepts_window = [program](Display* d, Window window) { return window_of_program(d, window, program); };
    }
    // The processor time of the program and all it started, from its first operation to its
    // result caption and at every read between.
    CpuReadings cpu;
    if (child) {
        watch.at_moment = [&cpu](RunMoment moment) {
            std::optional<ProcessTimes> now = read_descendant_times(getpid());
            if (moment == RunMoment::first_operation) {
                cpu.run_start = std::move(now);
            } else if (moment == RunMoment::read_kept) {
                cpu.at_reads.push_back(std::move(now));
            } else {
                cpu.run_end = std::move(now);
            }
        };
    }
    const std::function<bool()> program_ended = [&child] {
        return stop_signal != 0 || (child != nullptr && child->ended());
    };
    WatchOutcome watched = watch_run(display, watch, program_ended);
    server_events_only.reset();
    XCloseDisplay(display);
    const double floor_ms =
        child && watched.frame_count ? std::min(floor_before_ms, measure_sines_floor_ms(kFloorRepetitions)) : 0;

    std::optional<std::string> refusal = watched.not_validated;
    std::optional<Precision> precision = options.precision;
    if (child) {
        refusal = wait_for_program(*child, watched, report);
        if (!precision) precision = announced_precision(report.startup_line);
    }
    if (stop_signal != 0) return -stop_signal;
    report.frame_count = watched.frame_count;
    if (refusal) return finish(Verdict::not_validated, "picture not validated: " + *refusal, std::nullopt);

    std::vector<std::size_t> origin;
    const RunPictures pictures = decoded(watched, origin);
    report.screen_bits = pictures.last.bits;
    const Judgement judgement = judge_run(pictures, options.rand_library, precision, options.allowance);
    report.frames_checked = judgement.frames;
    report.torn_reads = judgement.torn_reads;
    report.count = judgement.count;
    report.presents_seen = judgement.presents_seen;
    if (judgement.presents.available) {
        report.repaints = judgement.presents.repaints;
        report.longest_repaint_answer_ops = static_cast<std::int64_t>(judgement.presents.longest_repaint_answer_ops);
        report.partial_operations = judgement.presents.partial;
    }
    watched.presents = judgement.presents;
    // The frame times do not depend on the picture's verdict, only on a confirmed count.
    const FrameTimesOutcome frame_times = frame_times_of(presents_to_time(judgement));
    frame_times_line = frame_times.line;
    report.frame_times = frame_times.summary;
    report.frame_times_not_measured = frame_times.not_measured;
    if (judgement.presents.available) timed_presents = judgement.presents.timed_run;
    if (stop_signal != 0) return -stop_signal;
    const bool pictures_saved = save_pictures(options, judgement);
    std::optional<WorkJudgement> work;
    if (child && cpu.run_start && cpu.run_end) work = measure_work(judgement, pictures, origin, cpu, floor_ms);
    const int status = judge_count(judgement, work, child != nullptr, pictures.frame_count, report, finish);
    return pictures_saved ? status : static_cast<int>(Verdict::not_validated);
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<Options> parsed = parse(argc, argv);
    if (!parsed) return usage();
    const Options& options = *parsed;
    // An old report is never taken for this run's: emptied before anything else happens.
    if (!options.report_path.empty()) {
        if (const std::string failed = write_file(options.report_path, ""); !failed.empty()) {
            std::fprintf(stderr, "velmora-check: %s\n", failed.c_str());
            return static_cast<int>(Verdict::not_validated);
        }
    }
    catch_stop_signals();
    adopt_orphans();

    RunReport report;
    report.allowance = options.allowance;
    int status = static_cast<int>(Verdict::not_validated);
    try {
        status = check_run(options, report);
    } catch (const std::exception& error) {
        // The program, if any, was ended as the run unwound.
        report.verdict = Verdict::not_validated;
        report.verdict_line = std::string("picture not validated: velmora-check failed: ") + error.what();
        std::printf("%s\n", report.verdict_line.c_str());
        std::fflush(stdout);
    }
    if (status < 0) {
        if (!options.report_path.empty()) std::remove(options.report_path.c_str());
        const int number = -status;
        const char* name = number == SIGINT ? "SIGINT" : number == SIGTERM ? "SIGTERM" : "SIGHUP";
        std::printf("picture not validated: velmora-check was stopped by %s\n", name);
        std::fflush(stdout);
        end_by_signal(-status);
    }
    if (!options.report_path.empty()) {
        if (const std::string failed = write_file(options.report_path, report_json(report)); !failed.empty()) {
            std::fprintf(stderr, "velmora-check: %s\n", failed.c_str());
            return static_cast<int>(Verdict::not_validated);
        }
    }
    return status;
}

