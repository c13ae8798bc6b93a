"""`tools/compare report A/runs.json B/runs.json ...`: several comparisons (machines, days,
commits) on one page. Runs are joined across files by the program they ran, not by the name a
runner gave the build: the build as velmora's start-up line names it, and the program file's
SHA-256 that velmora-check recorded (the same name with another hash is another program, and
a warning says so). One row per program and machine, with the intervals of a comparison; the
tables go to the terminal, and with --out a self-contained HTML page and the charts go there.
Reads runs.json files only; runs nothing."""

import argparse
import sys
from collections.abc import Sequence
from dataclasses import dataclass
from pathlib import Path

from .builds import REFERENCE, installed_bin_dir
from .chart import ChartUnavailable, charted_runs, draw_frame_times, draw_several, svg_text
from .context import context_label
from .output import RunsFile, RunsFileError, read_runs_file
from .report_page import MachineColumn, ProgramRow, page_html
from .runs import Run
from .stats import Summary, estimate_ratio, paired_ratios, summarise
from .table import align, estimate_text, picture, ratio_text, work_text


def startup_build(run: Run) -> str:
    """The build as the run's start-up line names it (from the checker's provenance, else from
    the line itself), or "" for a record without either."""
    if run.startup_build:
        return run.startup_build
    prefix = "velmora: "
    if run.startup.startswith(prefix):
        return run.startup[len(prefix):].split("; ", 1)[0]
    return ""


@dataclass(frozen=True, order=True)
class Program:
    """What joins rows across files: the start-up line's build (a record too old to have one
    falls back to the runner's build name) and the program's SHA-256 ("" when unrecorded)."""
    build: str
    sha256: str


def program_of(run: Run) -> Program:
    return Program(startup_build(run) or run.build, run.program_sha256)


def _with_provenance(runs_file: RunsFile) -> dict[str, object]:
    """The file's context, its processor and kernel taken from velmora-check's record where the
    runner did not write them."""
    context = dict(runs_file.context)
    run = next((r for r in runs_file.runs if r.processor), None)
    if run is not None:
        context["cpu_model"] = context.get("cpu_model") or run.processor
        context["kernel"] = context.get("kernel") or run.kernel
    return context


def column_names(files: Sequence[RunsFile]) -> list[str]:
    """Each file's machine context; files with the same context are told apart by their place
    on the command line and their path."""
    labels = [context_label(_with_provenance(f)) for f in files]
    return [f"{label} (file {i}: {f.path})" if labels.count(label) > 1 else label
            for i, (label, f) in enumerate(zip(labels, files), 1)]


@dataclass
class Joined:
    programs: list[Program]  # in the order first met
    cells: dict[tuple[Program, int], Summary]  # (program, file index from 0)
    names: dict[tuple[Program, int], list[str]]  # the runner's build names in that file
    runs: dict[tuple[Program, int], list[Run]]
    warnings: list[str]


def join(files: Sequence[RunsFile]) -> Joined:
    joined = Joined([], {}, {}, {}, [])
    for index, runs_file in enumerate(files):
        reference = str(runs_file.context.get("reference") or REFERENCE)
        reference_runs = [r for r in runs_file.runs if r.build == reference]
        grouped: dict[Program, list[Run]] = {}
        for run in runs_file.runs:
            grouped.setdefault(program_of(run), []).append(run)
        for program, runs in grouped.items():
            if program not in joined.programs:
                joined.programs.append(program)
            names = list(dict.fromkeys(r.build for r in runs))
            summary = summarise(" / ".join(names), runs)
            # Paired by round with the file's reference, as in the comparison that wrote the file.
            summary.ratio = estimate_ratio(paired_ratios(runs, reference_runs))
            joined.cells[(program, index)] = summary
            joined.names[(program, index)] = names
            joined.runs[(program, index)] = runs
    by_build: dict[str, list[Program]] = {}
    for program in joined.programs:
        by_build.setdefault(program.build, []).append(program)
    for build, programs in by_build.items():
        hashes = [p.sha256 for p in programs if p.sha256]
        if len(hashes) > 1:
            labels = ", ".join(f"{program_label(joined.programs, p)} (sha256 {p.sha256[:12]})" for p in programs
                               if p.sha256)
            joined.warnings.append(f"the build \"{build}\" is more than one program: {labels}; "
                                   "each is shown apart, not merged")
    return joined


def program_label(programs: Sequence[Program], program: Program) -> str:
    return f"P{programs.index(program) + 1}"


def machine_facts(runs_file: RunsFile) -> dict[str, str]:
    """A machine's provenance for the page: what velmora-check recorded of the machine and the
    desktop (its first run that has it), and the runner's context."""
    context = runs_file.context
    facts: dict[str, str] = {}
    run = next((r for r in runs_file.runs if r.processor or r.kernel), None)
    if run is not None:
        facts.update({
            "processor": run.processor, "logical cores": str(run.logical_cores or ""), "kernel": run.kernel,
            "operating system": run.os_release,
            "memory": f"{run.memory_mib} MiB" if run.memory_mib is not None else "",
            "frequency governor": run.governor or "none (not readable)",
            "X server": run.x_server, "Xwayland": _yes_no(run.xwayland), "screen": run.screen,
            "window manager": run.window_manager or "none found",
            "compositing manager": _yes_no(run.compositing_manager),
            "velmora-check": f"{run.checker_version} (sha256 {run.checker_sha256[:12]})" if run.checker_version else "",
        })
    else:
        facts.update({"processor": str(context.get("cpu_model") or ""), "kernel": str(context.get("kernel") or ""),
                      "frequency governor": str(context.get("governor") or "")})
    facts.update({"display": str(context.get("display") or ""), "presentation": str(context.get("presentation") or ""),
                  "commit": str(context.get("git_commit") or ""), "date": str(context.get("date") or ""),
                  # The file's name alone: a folder can name a person (a home folder).
                  "file": runs_file.path.name})
    return {name: value for name, value in facts.items() if value}


def _yes_no(value: bool | None) -> str:
    return "" if value is None else ("yes" if value else "no")


def format_rows(joined: Joined, files: Sequence[RunsFile]) -> str:
    """One row per program and machine: its names there, verdicts, median, range, spread and the
    ratio to that file's reference with its interval."""
    rows: list[tuple[str, ...]] = [("program", "machine", "named", "picture", "count confirmed", "work", "median",
                                    "min..max", "spread", "vs reference", "95% interval (paired rounds)")]
    for program in joined.programs:
        for index in range(len(files)):
            s = joined.cells.get((program, index))
            if s is None:
                continue
            ratio, interval = ratio_text(s.ratio)
            rows.append((program_label(joined.programs, program), f"({index + 1})",
                         ", ".join(joined.names[(program, index)]), picture(s), f"{s.count_confirmed}/{s.runs}",
                         work_text(s), "-" if s.median is None else f"{s.median:g}",
                         "-" if s.minimum is None else f"{s.minimum}..{s.maximum}",
                         "-" if s.spread_percent is None else f"{s.spread_percent:.1f}%", ratio, interval))
    return align(rows)


def format_frame_time_rows(joined: Joined, files: Sequence[RunsFile]) -> str:
    rows: list[tuple[str, ...]] = [("program", "machine", "median frame time", "99th percentile", "1 % low",
                                    "runs timed")]
    for program in joined.programs:
        for index in range(len(files)):
            s = joined.cells.get((program, index))
            if s is None or s.median_frame_ms is None:
                continue
            rows.append((program_label(joined.programs, program), f"({index + 1})",
                         estimate_text(s.median_frame_ms, "ms"), estimate_text(s.p99_frame_ms, "ms"),
                         estimate_text(s.low_1_percent_fps, "fps", 0), str(s.median_frame_ms.runs)))
    return align(rows)


def program_lines(joined: Joined, files: Sequence[RunsFile]) -> list[str]:
    lines = []
    for program in joined.programs:
        where = "; ".join(f"{', '.join(joined.names[(program, i)])} in ({i + 1})" for i in range(len(files))
                          if (program, i) in joined.names)
        sha = f", sha256 {program.sha256[:12]}" if program.sha256 else ", no sha256 recorded"
        lines.append(f"{program_label(joined.programs, program)}: {program.build}{sha} ({where})")
    return lines


def write_page(out: Path, joined: Joined, files: Sequence[RunsFile], columns: Sequence[str]) -> str:
    """report.png, frame_times.png where there are frame times, and report.html, all under
    `out`; returns what the last line says of the charts."""
    programs = [program_label(joined.programs, p) for p in joined.programs]
    cells = {(program_label(joined.programs, p), columns[i]): s for (p, i), s in joined.cells.items()}
    title = f"velmora, {len(files)} comparisons"
    timed: list[Run] = []
    timed_labels: list[str] = []
    for (program, index), runs in joined.runs.items():
        for run in charted_runs(runs)[:1]:
            timed.append(run)
            timed_labels.append(f"{program_label(joined.programs, program)} on ({index + 1}), round {run.round}")
    charts: dict[str, str] = {}
    note = ""
    try:
        draw_several(out / "report.png", programs, columns, cells, title)
        charts["count"] = svg_text(draw_several, programs, columns, cells, title)
        if timed:
            draw_frame_times(out / "frame_times.png", timed, "velmora frame times, one run of each program and machine",
                             timed_labels)
            charts["frame_times"] = svg_text(draw_frame_times, timed,
                                             "velmora frame times, one run of each program and machine", timed_labels)
    except ChartUnavailable as error:
        note = f"no chart: {error}"
    rows = []
    for program in joined.programs:
        for index in range(len(files)):
            if (program, index) in joined.cells:
                rows.append(ProgramRow(program_label(joined.programs, program), program.build, program.sha256,
                                       index + 1, joined.names[(program, index)], joined.cells[(program, index)]))
    machines = [MachineColumn(i + 1, columns[i], machine_facts(f)) for i, f in enumerate(files)]
    page = page_html(title, machines, rows, joined.warnings, charts, note)
    (out / "report.html").write_text(page, encoding="utf-8")
    return note


def main(argv: Sequence[str]) -> int:
    p = argparse.ArgumentParser(prog=f"{'velmora-compare' if installed_bin_dir() else 'tools/compare'} report",
                                description="Several runs.json files on one page: tables, and with --out an HTML "
                                            "page with the charts and each machine's provenance.")
    p.add_argument("files", nargs="+", type=Path, metavar="RUNS_JSON")
    p.add_argument("--out", type=Path, default=None,
                   help="folder for report.html, report.png and frame_times.png (without it nothing is written)")
    args = p.parse_args(argv)
    try:
        files = [read_runs_file(path) for path in args.files]
    except RunsFileError as error:
        print(f"{p.prog}: {error}", file=sys.stderr)
        return 2
    if args.out is not None and args.out.exists() and not args.out.is_dir():
        print(f"{p.prog}: --out {args.out}: a file, not a folder", file=sys.stderr)
        return 2
    columns = column_names(files)
    joined = join(files)
    print("programs, joined by the build their start-up line names and their SHA-256:")
    for line in program_lines(joined, files):
        print("  " + line)
    print("machines:")
    for index, column in enumerate(columns, 1):
        print(f"  ({index}) {column}")
    print(format_rows(joined, files))
    if any(s.median_frame_ms is not None for s in joined.cells.values()):
        print("frame times (medians over the runs, with their 95% intervals):")
        print(format_frame_time_rows(joined, files))
    for warning in joined.warnings:
        print("warning: " + warning)
    if args.out is None:
        print("no files written: --out DIR writes report.html (the page), report.png and frame_times.png")
        return 0
    try:
        args.out.mkdir(parents=True, exist_ok=True)
        note = write_page(args.out, joined, files, columns)
    except OSError as error:
        print(f"{p.prog}: cannot write to {args.out}: {error.strerror or error}", file=sys.stderr)
        return 4
    charts = f"; {note}" if note else f", charts to {args.out / 'report.png'}"
    print(f"page written to {args.out / 'report.html'}{charts}")
    return 0
