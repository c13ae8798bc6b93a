"""tools/compare's command line: choose the builds, run them interleaved beside velmora-check,
summarise, compare with a baseline, write the files and the table, and pick the exit status.

Every run goes to OUT/runs.json and OUT/runs.csv as it finishes; after Ctrl-C, --resume runs
the rest and `report OUT/runs.json` reports on what finished.

A count is a result only with a valid picture and a count that velmora-check confirmed against
the X server's presents: other runs are listed with their reason and left out of medians,
ratios and intervals.

Exit status: 0 all runs counted and valid; 1 a run failed, its picture was INVALID or not
validated, or its count was not confirmed; 2 a
usage error; 3 a build slower than its baseline beyond --fail-above (checked after 1); 4 the
comparison could not go on (a build that does not build, results that cannot be written);
130 interrupted (Ctrl-C), the runs that finished kept."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
from collections.abc import Sequence
from contextlib import ExitStack
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any

from . import several
from .baseline import BaselineComparison, compare_with_baseline
from .builds import (BuildSelectionError, build_missing, default_checker, installed_bin_dir, own_build,
                     project_build_names, project_builds, reference_build, windows_builds_from_folders,
                     windows_builds_from_zip, without_avx)
from .chart import ChartUnavailable, charted_runs, draw_chart, draw_frame_times
from .context import context_label, cpu_model, governor, has_avx, machine_context
from .launch import Build, Launcher, environment_for, machine, run_beside_checker
from .output import RunsFileError, read_runs_file, write_csv, write_json
from .runs import Run
from .session import NoDisplay, current_display, wine_prefix
from .stats import Summary, summarise, with_ratios
from .table import format_baseline, format_frame_times, format_table

EXIT_OK = 0
EXIT_RUN_FAILED = 1
EXIT_USAGE = 2
EXIT_REGRESSION = 3
EXIT_NOT_RUN = 4
EXIT_INTERRUPTED = 130
SPREAD_WARNING_PERCENT = 3.5


@dataclass
class Plan:
    builds: list[Build]
    rounds: int
    checker: Path
    out: Path
    notes: list[str] = field(default_factory=list)


def parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(
        prog="velmora-compare" if installed_bin_dir() else "tools/compare", description=__doc__,
        formatter_class=argparse.RawDescriptionHelpFormatter,
        epilog="tools/compare report A/runs.json B/runs.json ... [--out DIR] puts several comparisons on one page, "
               "joined by the program each run ran.")
    p.add_argument("--rounds", type=int, default=3, help="runs of each build, interleaved (default 3)")
    p.add_argument("--builds", default="",
                   help="comma-separated COMPILER/PROGRAM list (default: all of this machine's)")
    p.add_argument("--binary", action="append", default=[], metavar="PATH",
                   help="a build of your own (Linux, aarch64 under qemu-user, or a Windows .exe under wine), "
                        "compared and checked beside the project's; any number of times")
    p.add_argument("--windows", nargs="?", const="", default=None, metavar="ZIP",
                   help="add the eight Windows builds under wine: from the zip of tools/package_windows.sh, or "
                        "without ZIP from build/windows-gcc and build/windows-clang")
    p.add_argument("--baseline", type=Path, metavar="RUNS_JSON",
                   help="compare with the same builds of an earlier runs.json")
    p.add_argument("--fail-above", type=float, metavar="PCT",
                   help="with --baseline: exit with status 3 when a build is slower than its baseline by more than "
                        "PCT percent with its whole 95%% interval beyond that")
    p.add_argument("--checker", type=Path, default=None, metavar="PATH",
                   help="the velmora-check to run beside each build (default build/gcc/velmora-check)")
    p.add_argument("--out", type=Path, default=Path("compare-results"), help="folder for JSON, CSV and PNG")
    p.add_argument("--resume", action="store_true",
                   help="keep the runs of --out's runs.json (one that was interrupted) and run only the rest; "
                        "give the same builds and rounds as before")
    return p


class Stop(Exception):
    """Ends the comparison with one line on stderr and an exit status."""

    def __init__(self, message: str, status: int = EXIT_USAGE) -> None:
        super().__init__(message)
        self.status = status


def prepare_out(out: Path) -> None:
    """The results folder exists and takes files, before any build is built or run."""
    if out.exists() and not out.is_dir():
        raise Stop(f"--out {out}: a file, not a folder")
    try:
        out.mkdir(parents=True, exist_ok=True)
        handle, probe = tempfile.mkstemp(prefix=".probe-", dir=out)
        os.close(handle)
        os.unlink(probe)
    except OSError as error:
        raise Stop(f"--out {out}: cannot write there: {error.strerror}") from error


def check_checker(checker: Path) -> None:
    if not checker.is_file() or not os.access(checker, os.X_OK):
        what = "no such file" if not checker.exists() else "not an executable file"
        raise Stop(f"--checker {checker}: {what}")


def resumed_runs(plan: Plan) -> list[Run]:
    """The runs of --out's runs.json, each one this comparison would run."""
    path = plan.out / "runs.json"
    if not path.exists():
        raise Stop(f"--resume: no {path} to resume")
    try:
        recorded = read_runs_file(path).runs
    except RunsFileError as error:
        raise Stop(f"--resume: {error}") from error
    planned = {(b.name, r) for b in plan.builds for r in range(1, plan.rounds + 1)}
    foreign = sorted({f"{r.build} round {r.round}" for r in recorded if (r.build, r.round) not in planned})
    if foreign:
        raise Stop(f"--resume: {path} holds runs this command would not run ({', '.join(foreign[:3])}"
                   f"{', ...' if len(foreign) > 3 else ''}): give the same builds and rounds as before")
    return recorded


@dataclass
class Progress:
    """runs.json and runs.csv rewritten (each whole, then renamed into place) after every run,
    so that whatever ends the comparison keeps the runs that finished."""
    out: Path
    context: dict[str, Any]
    runs: list[Run]

    def add(self, run: Run) -> None:
        self.runs.append(run)
        self.write()

    def write(self) -> None:
        self.context["presentation"] = ", ".join(sorted({r.presentation.value for r in self.runs if r.presentation}))
        try:
            write_json(self.out / "runs.json", self.context, self.runs, [], [], complete=False)
            write_csv(self.out / "runs.csv", self.runs, [])
        except OSError as error:
            raise Stop(f"cannot write the runs to {self.out}: {error.strerror}", EXIT_NOT_RUN) from error


def select_builds(args: argparse.Namespace, scratch: Path) -> list[Build]:
    names = [b.strip() for b in args.builds.split(",") if b.strip()]
    if not names:
        # Your own builds are compared with the reference alone unless --builds says more.
        names = [reference_build()] if args.binary else project_build_names(machine())
    builds = project_builds(names)
    if args.windows is not None:
        if shutil.which("wine") is None:
            raise BuildSelectionError("--windows needs wine (Debian package wine)")
        builds += (windows_builds_from_zip(Path(args.windows), scratch / "windows") if args.windows
                   else windows_builds_from_folders())
    own = [own_build(given) for given in args.binary]
    for build in own:
        if build.launcher is Launcher.WINE and shutil.which("wine") is None:
            raise BuildSelectionError(f"--binary {build.name}: a Windows executable, and wine is not installed")
        if build.launcher is Launcher.QEMU_AARCH64 and shutil.which("qemu-aarch64") is None:
            raise BuildSelectionError(f"--binary {build.name}: an aarch64 executable, and qemu-aarch64 "
                                      "(Debian package qemu-user) is not installed")
    return builds + own


def interleaved(builds: Sequence[Build], round_number: int) -> list[Build]:
    """Each round starts one build later, so that no build always runs first."""
    shift = (round_number - 1) % len(builds)
    return list(builds[shift:]) + list(builds[:shift])


def run_rounds(plan: Plan, display: str, prefix: Path | None, progress: Progress) -> list[Run]:
    environment = environment_for(display, prefix)
    done = {(r.build, r.round) for r in progress.runs}
    for round_number in range(1, plan.rounds + 1):
        for build in interleaved(plan.builds, round_number):
            if (build.name, round_number) in done:
                continue
            run = run_beside_checker(plan.checker, build, round_number, environment)
            progress.add(run)
            verdict = run.verdict.value if run.verdict else "none"
            shown = f"{run.frames} (picture {verdict})" if run.frames is not None else run.error
            if run.left_out_because():
                shown += f", left out: {run.left_out_because()}"
            print(f"round {round_number}: {build.name}: {shown}", flush=True)
    return progress.runs


def warnings_for(runs: Sequence[Run], summaries: Sequence[Summary], private_display: bool) -> list[str]:
    warnings = []
    if private_display:
        warnings.append("presentation is software (Xvfb): counts compare the arithmetic, not a GPU")
    no_shm = sorted({r.build for r in runs if r.presentation is not None and r.presentation.over_connection})
    if no_shm:
        warnings.append("frames went over the X connection, without shared memory, in runs of " + ", ".join(no_shm) +
                        ": those counts include the transfer and read low")
    if any(r.wine_version for r in runs):
        warnings.append("Windows builds ran under wine: Direct3D in software and another C library's sinf, "
                        "so their counts say little about Windows on this machine")
    unchecked = [s.build for s in summaries if s.not_validated]
    if unchecked:
        warnings.append("picture not validated in some runs, counts left out of medians, ratios and intervals "
                        "(see runs.json for why): " + ", ".join(unchecked))
    unconfirmed = sorted({f"{r.build} ({r.left_out_because().removeprefix('count not confirmed: ')})"
                          for r in runs if r.count_unconfirmed})
    if unconfirmed:
        warnings.append("count not confirmed by velmora-check, counts left out of medians, ratios and intervals: "
                        + ", ".join(unconfirmed))
    for s in summaries:
        if s.spread_percent is not None and s.spread_percent > SPREAD_WARNING_PERCENT:
            warnings.append(f"{s.build}: spread {s.spread_percent:.1f}% is above {SPREAD_WARNING_PERCENT}%: "
                            "the machine was not steady; compare with care")
        if s.failures:
            warnings.append(f"{s.build}: {s.failures} of {s.runs} runs failed")
    current_governor = governor()
    if current_governor != "performance":
        warnings.append(f"CPU frequency governor is {current_governor or 'unknown (not readable)'}, "
                        "not \"performance\"")
    # Last, so that it is the line a reader sees.
    invalid = [s.build for s in summaries if s.invalid]
    if invalid:
        warnings.append("INVALID picture, counts left out of medians and ratios: " + ", ".join(invalid))
    return warnings


def exit_status(runs: Sequence[Run], comparisons: Sequence[BaselineComparison]) -> int:
    if not all(r.frames is not None and r.counted for r in runs):
        return EXIT_RUN_FAILED
    return EXIT_REGRESSION if any(c.regression for c in comparisons) else EXIT_OK


def compare_main(argv: Sequence[str]) -> int:
    p = parser()
    args = p.parse_args(argv)
    if args.rounds < 1:
        p.error("--rounds must be at least 1")
    if args.fail_above is not None and (args.baseline is None or args.fail_above < 0):
        p.error("--fail-above needs --baseline and a percentage of 0 or more")
    try:
        return compare(args)
    except Stop as stop:
        print(f"{p.prog}: {stop}", file=sys.stderr)
        return stop.status


def compare(args: argparse.Namespace) -> int:
    baseline = None
    if args.baseline is not None:
        try:
            baseline = read_runs_file(args.baseline)
        except RunsFileError as error:
            raise Stop(f"--baseline: {error}") from error
    prepare_out(args.out)
    with ExitStack() as stack:
        scratch = Path(stack.enter_context(tempfile.TemporaryDirectory(prefix="velmora-compare-")))
        try:
            builds = select_builds(args, scratch)
        except BuildSelectionError as error:
            raise Stop(str(error)) from error
        plan = Plan(builds, args.rounds, args.checker or default_checker(), args.out)
        if not has_avx():
            plan.builds, skipped = without_avx(plan.builds)
            if skipped:
                plan.notes.append("this processor has no AVX: skipped " + ", ".join(b.name for b in skipped))
            if not plan.builds:
                raise Stop("this processor has no AVX, and every build asked for needs it: "
                           + ", ".join(b.name for b in skipped))
        kept = resumed_runs(plan) if args.resume else []
        try:
            build_missing(plan.builds, plan.checker)
        except BuildSelectionError as error:
            raise Stop(str(error)) from error
        except (subprocess.CalledProcessError, OSError) as error:
            raise Stop(f"building the missing builds failed: {error}", EXIT_NOT_RUN) from error
        check_checker(plan.checker)
        try:
            display = current_display()
        except NoDisplay as error:
            raise Stop(str(error)) from error
        prefix = (stack.enter_context(wine_prefix(display.name))
                  if any(b.launcher is Launcher.WINE for b in plan.builds) else None)
        total = len(plan.builds) * plan.rounds
        print(f"{len(plan.builds)} builds x {plan.rounds} rounds on {display.description}"
              + (f", {len(kept)} of {total} runs kept from {plan.out / 'runs.json'}" if args.resume else ""),
              flush=True)
        progress = Progress(plan.out, machine_context(display.description, [], plan.rounds, reference_build(),
                                                      plan.notes, time.strftime("%Y-%m-%dT%H:%M:%S%z")), kept)
        # From now on the files are this comparison's, even if it ends before its first run.
        progress.write()
        try:
            runs = run_rounds(plan, display.name, prefix, progress)
        except KeyboardInterrupt:
            files = f"{plan.out / 'runs.json'} and {plan.out / 'runs.csv'}"
            print(f"\ninterrupted: {len(progress.runs)} of {total} runs finished, kept in {files}; "
                  f"`{parser().prog} report {plan.out / 'runs.json'}` reports on them, and the same command "
                  "with --resume runs the rest", file=sys.stderr, flush=True)
            return EXIT_INTERRUPTED
    try:
        return report(plan, runs, display.description, display.private, baseline.runs if baseline else None,
                      str(args.baseline), args.fail_above)
    except OSError as error:
        raise Stop(f"cannot write the results to {plan.out}: {error.strerror or error}", EXIT_NOT_RUN) from error


def report(plan: Plan, runs: list[Run], where: str, private_display: bool, baseline_runs: list[Run] | None,
           baseline_name: str, fail_above: float | None) -> int:
    names = [b.name for b in plan.builds]
    reference = reference_build()
    summaries = with_ratios([summarise(n, [r for r in runs if r.build == n]) for n in names], runs, reference)
    comparisons = compare_with_baseline(names, runs, baseline_runs, fail_above) if baseline_runs is not None else []
    warnings = warnings_for(runs, summaries, private_display)
    regressions = [c.build for c in comparisons if c.regression]
    if regressions:
        warnings.append(f"slower than the baseline by more than {fail_above:g}%: " + ", ".join(regressions))
    presentations = sorted({r.presentation.value for r in runs if r.presentation})
    context = machine_context(where, presentations, plan.rounds, reference, plan.notes,
                              time.strftime("%Y-%m-%dT%H:%M:%S%z"))
    write_json(plan.out / "runs.json", context, runs, summaries, warnings, comparisons)
    write_csv(plan.out / "runs.csv", runs, summaries)
    charted = any(s.median is not None or s.invalid_median is not None for s in summaries)
    chart = f", chart to {plan.out / 'frames.png'}" if charted else ", no chart (no count)"
    if charted:
        try:
            draw_chart(plan.out / "frames.png", summaries,
                       f"velmora, {plan.rounds} rounds, {cpu_model()}, {where}", reference)
        except ChartUnavailable as error:
            chart = f"; no chart: {error}"
    timed = charted_runs(runs)
    if timed and not chart.startswith("; no chart"):
        draw_frame_times(plan.out / "frame_times.png", timed,
                         f"velmora frame times, one run of each build, {cpu_model()}, {where}")
        chart += f", frame times to {plan.out / 'frame_times.png'}"
    print()
    print(format_table(summaries, reference))
    if any(s.median_frame_ms is not None for s in summaries):
        print()
        print(format_frame_times(summaries))
    if baseline_runs is not None:
        print()
        print(format_baseline(comparisons, baseline_name) if comparisons else
              f"the baseline {baseline_name} has none of these builds")
    for note in plan.notes:
        print("note: " + note)
    for warning in warnings:
        print("warning: " + warning)
    print(f"runs written to {plan.out / 'runs.json'} and {plan.out / 'runs.csv'}{chart} ({context_label(context)})")
    return exit_status(runs, comparisons)


def main(argv: Sequence[str] | None = None) -> int:
    arguments = list(sys.argv[1:] if argv is None else argv)
    try:
        if arguments[:1] == ["report"]:
            return several.main(arguments[1:])
        return compare_main(arguments)
    except KeyboardInterrupt:
        # Before the first run or while writing the report: nothing of this comparison to keep.
        print("\ninterrupted", file=sys.stderr)
        return EXIT_INTERRUPTED
