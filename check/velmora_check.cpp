// velmora-check: watches one run of any velmora build on the current X display and tells
// whether its count came from the right picture. This file holds the options, puts the
// watch, the program and the judgement together, and prints the one verdict line.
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
//
// The verdict line on stdout, then the frame times once the run was judged; exit 0
// "picture valid", 1 "picture INVALID", 2 "not validated".

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/texts.hpp"
#include "check/child_process.hpp"
#include "check/frame_times.hpp"
#include "check/report.hpp"
#include "check/run_judgement.hpp"
#include "check/window_watch.hpp"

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
    std::vector<std::string> program;  // --run: the program to start
};

int usage() {
    std::fprintf(stderr,
                 "usage: velmora-check [--precision double|single] [--rand c|msvcrt] [--foreign-sinf] [--wait SECONDS]\n"
                 "                     [--no-sampling] [--save-diff DIR] [--report FILE] [--frames FILE]\n"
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

RunPictures decoded(const WatchOutcome& watched) {
    RunPictures pictures;
    pictures.frame_count = watched.frame_count.value_or(0);
    pictures.last = decode(watched.last);
    pictures.last_operations_before = watched.last_operations_before;
    pictures.operations = watched.operations;
    for (const TimedPicture& sample : watched.samples) {
        // A sample of another layout than the last read (the screen changed) cannot be judged.
        if (!decodable(sample.picture)) continue;
        pictures.samples.push_back({sample.at_s, decode(sample.picture), sample.operations_before});
    }
    return pictures;
}

// What a program that the checker started printed as its result must be its caption: the
// printed line is what scripts and the Phoronix Test Suite take.
std::optional<std::string> printed_result_fault(const std::optional<std::string>& result_line, std::int64_t frame_count) {
    const std::string caption = std::string(velmora::kResultPrefix) + std::to_string(frame_count);
    if (!result_line) return "count INVALID: the program printed no result line; its caption says " + std::to_string(frame_count);
    if (*result_line != caption) {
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

}  // namespace

int main(int argc, char** argv) {
    const std::optional<Options> parsed = parse(argc, argv);
    if (!parsed) return usage();
    const Options& options = *parsed;

    RunReport report;
    report.allowance = options.allowance;
    std::unique_ptr<ChildProcess> child;
    std::string frame_times_line;        // printed after the verdict, once the run was judged
    std::vector<Present> timed_presents;  // for --frames: none unless their times were measured
    auto finish = [&](Verdict verdict, const std::string& line) {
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
            }
        }
        std::fflush(stdout);
        if (!options.report_path.empty()) {
            if (const std::string failed = write_file(options.report_path, report_json(report)); !failed.empty()) {
                std::fprintf(stderr, "velmora-check: %s\n", failed.c_str());
            }
        }
        return static_cast<int>(verdict);
    };

    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        const char* name = std::getenv("DISPLAY");
        return finish(Verdict::not_validated,
                      std::string("picture not validated: cannot open display ") +
                          (name != nullptr ? name : "(DISPLAY is not set)"));
    }

    if (!options.program.empty()) {
        child = std::make_unique<ChildProcess>(options.program);
        if (!child->started()) {
            XCloseDisplay(display);
            return finish(Verdict::not_validated,
                          "picture not validated: cannot start " + options.program[0] + ": " + child->error());
        }
    }
    const std::function<bool()> program_ended = [&child] { return child != nullptr && child->ended(); };
    WatchOutcome watched = watch_run(display, options.watch, program_ended);
    XCloseDisplay(display);

    std::optional<std::string> refusal = watched.not_validated;
    std::optional<Precision> precision = options.precision;
    if (child) {
        const int wait_status = child->wait();
        report.program_exit_status = shell_status(wait_status);
        report.startup_line = child->lines().startup_line;
        report.result_line = child->lines().result_line;
        if (!precision) precision = announced_precision(report.startup_line);
        if (shell_status(wait_status) != 0) refusal = "the program ended with " + describe_wait_status(wait_status);
    }
    report.frame_count = watched.frame_count;
    if (refusal) return finish(Verdict::not_validated, "picture not validated: " + *refusal);

    const RunPictures pictures = decoded(watched);
    report.screen_bits = pictures.last.bits;
    const Judgement judgement = judge_run(pictures, options.rand_library, precision, options.allowance);
    report.frames_checked = judgement.frames;
    report.torn_reads = judgement.torn_reads;
    report.count = judgement.count;
    report.presents_seen = judgement.presents_seen;
    watched.presents = judgement.presents;
    // The frame times do not depend on the picture's verdict, only on a confirmed count.
    const FrameTimesOutcome frame_times = frame_times_of(presents_to_time(judgement));
    frame_times_line = frame_times.line;
    report.frame_times = frame_times.summary;
    report.frame_times_not_measured = frame_times.not_measured;
    if (judgement.presents.available) timed_presents = judgement.presents.timed_run;
    if (judgement.verdict == Verdict::invalid && !options.save_diff_directory.empty() && judgement.evidence) {
        if (const std::string failed = save_difference_pictures(options.save_diff_directory, *judgement.evidence);
            !failed.empty()) {
            std::fprintf(stderr, "velmora-check: %s\n", failed.c_str());
        }
    }
    if (judgement.verdict == Verdict::valid && child) {
        if (const std::optional<std::string> fault = printed_result_fault(report.result_line, pictures.frame_count)) {
            report.count = CountCheck::invalid;
            return finish(Verdict::invalid, *fault);
        }
    }
    return finish(judgement.verdict, judgement.line);
}
