"""`tools/compare report A/runs.json B/runs.json ...`: several comparisons (machines, days,
commits) in one table and one chart, each column named by its machine's context, each cell
with its picture's verdict. Reads runs.json files only; runs nothing."""

import argparse
import sys
from collections.abc import Sequence
from pathlib import Path

from .builds import REFERENCE, installed_bin_dir
from .chart import ChartUnavailable, draw_several
from .context import context_label
from .output import RunsFile, RunsFileError, read_runs_file
from .stats import Summary, summarise, with_ratios
from .table import format_several, format_several_frame_times


def column_names(files: Sequence[RunsFile]) -> list[str]:
    """Each file's machine context; files with the same context are told apart by their place
    on the command line and their path."""
    labels = [context_label(f.context) for f in files]
    return [f"{label} (file {i}: {f.path})" if labels.count(label) > 1 else label
            for i, (label, f) in enumerate(zip(labels, files), 1)]


def cells_of(files: Sequence[RunsFile], columns: Sequence[str]) -> tuple[list[str], dict[tuple[str, str], Summary]]:
    builds: list[str] = []
    cells: dict[tuple[str, str], Summary] = {}
    for runs_file, column in zip(files, columns):
        names = list(dict.fromkeys(r.build for r in runs_file.runs))
        builds += [n for n in names if n not in builds]
        reference = str(runs_file.context.get("reference") or REFERENCE)
        summaries = with_ratios([summarise(n, [r for r in runs_file.runs if r.build == n]) for n in names],
                                runs_file.runs, reference)
        cells.update({(s.build, column): s for s in summaries})
    return builds, cells


def main(argv: Sequence[str]) -> int:
    p = argparse.ArgumentParser(prog=f"{'velmora-compare' if installed_bin_dir() else 'tools/compare'} report",
                                description="Several runs.json files in one table and one chart.")
    p.add_argument("files", nargs="+", type=Path, metavar="RUNS_JSON")
    p.add_argument("--out", type=Path, default=Path("compare-report"), help="folder for report.png")
    args = p.parse_args(argv)
    try:
        files = [read_runs_file(path) for path in args.files]
    except RunsFileError as error:
        print(f"{p.prog}: {error}", file=sys.stderr)
        return 2
    columns = column_names(files)
    builds, cells = cells_of(files, columns)
    print("cells: median frames, ratio to the reference build of the same file, picture")
    for index, column in enumerate(columns, 1):
        print(f"column {index}: {column}")
    print(format_several(builds, [f"({i})" for i in range(1, len(columns) + 1)],
                         {(b, f"({columns.index(c) + 1})"): s for (b, c), s in cells.items()}))
    if any(s.median_frame_ms is not None for s in cells.values()):
        print("frame times: median frame time / 99th percentile, 1 % low (medians over the runs)")
        print(format_several_frame_times(builds, [f"({i})" for i in range(1, len(columns) + 1)],
                                         {(b, f"({columns.index(c) + 1})"): s for (b, c), s in cells.items()}))
    chart = args.out / "report.png"
    try:
        args.out.mkdir(parents=True, exist_ok=True)
        draw_several(chart, builds, columns, cells, f"velmora, {len(files)} comparisons")
    except ChartUnavailable as error:
        print(f"no chart: {error}")
        return 0
    except OSError as error:
        print(f"{p.prog}: cannot write {chart}: {error.strerror or error}", file=sys.stderr)
        return 4
    print(f"chart written to {chart}")
    return 0
