"""The files a comparison writes and reads back: runs.json (machine context, warnings, summaries
with their intervals, every run with each frame the checker compared) and runs.csv (one row a
run, scalars only). Reading keeps to the fields that baselines and reports need."""

import csv
import io
import json
import os
import tempfile
from collections.abc import Sequence
from dataclasses import asdict, dataclass, fields
from pathlib import Path
from typing import Any

from .baseline import BaselineComparison
from .checker_report import ReportError, Verdict, frame_check
from .runs import Run
from .stats import Estimate, Summary
from .texts import Presentation

CSV_FIELDS = [f.name for f in fields(Run) if f.name not in ("frame_checks", "frame_times_ms")] + ["frames_checked"]
# Per build, repeated on each of its rows: the median over its runs and its interval.
FRAME_TIME_FIGURES = ("median_frame_ms", "p99_frame_ms", "low_1_percent_fps")


class RunsFileError(ValueError):
    """A runs.json that cannot be read or lacks its runs."""


def run_record(run: Run) -> dict[str, Any]:
    record = asdict(run)
    record["presentation"] = run.presentation.value if run.presentation else ""
    record["verdict"] = run.verdict.value if run.verdict else ""
    record["frames_checked"] = run.frames_checked
    return record


def estimate_record(estimate: Estimate | None) -> dict[str, Any] | None:
    if estimate is None:
        return None
    return {"value": estimate.value, "runs": estimate.runs,
            "interval": [estimate.interval.low, estimate.interval.high] if estimate.interval else None}


def summary_record(summary: Summary) -> dict[str, Any]:
    record = asdict(summary)
    for figure in FRAME_TIME_FIGURES:
        record[figure] = estimate_record(getattr(summary, figure))
    estimate = summary.ratio
    record["ratio"] = estimate.ratio
    record["ratio_interval"] = [estimate.interval.low, estimate.interval.high] if estimate.interval else None
    record["ratio_pairs"] = estimate.pairs
    record["ratio_difference"] = estimate.difference.value if estimate.ratio is not None else ""
    record["ratio_note"] = estimate.note
    return record


def comparison_record(comparison: BaselineComparison) -> dict[str, Any]:
    record = asdict(comparison)
    record["interval"] = [comparison.interval.low, comparison.interval.high] if comparison.interval else None
    return record


def replace_file(path: Path, text: str) -> None:
    """Writes the whole file beside it and renames it into place: a reader (or an interrupted
    run) finds the old file or the new one, never half of one."""
    handle, temporary = tempfile.mkstemp(prefix=f".{path.name}.", dir=path.parent)
    try:
        with os.fdopen(handle, "w", newline="") as out:
            out.write(text)
        os.replace(temporary, path)
    except BaseException:
        Path(temporary).unlink(missing_ok=True)
        raise


def write_json(path: Path, context: dict[str, Any], runs: Sequence[Run], summaries: Sequence[Summary],
               warnings: Sequence[str], baseline: Sequence[BaselineComparison] = (), complete: bool = True) -> None:
    """complete is false while rounds are still running: then the file holds the runs so far."""
    document = {"context": context, "complete": complete, "warnings": list(warnings),
                "summaries": [summary_record(s) for s in summaries],
                "baseline": [comparison_record(c) for c in baseline],
                "runs": [run_record(r) for r in runs]}
    replace_file(path, json.dumps(document, indent=2) + "\n")


def write_csv(path: Path, runs: Sequence[Run], summaries: Sequence[Summary]) -> None:
    """One row a run; each build's ratio and its interval repeat on its rows."""
    by_build = {s.build: s.ratio for s in summaries}
    summary_of = {s.build: s for s in summaries}
    per_build = [f"build_{figure}{end}" for figure in FRAME_TIME_FIGURES for end in ("", "_low", "_high")]
    names = CSV_FIELDS + ["ratio", "ratio_low", "ratio_high"] + per_build
    text = io.StringIO(newline="")
    writer = csv.DictWriter(text, fieldnames=names, extrasaction="ignore")
    writer.writeheader()
    for run in runs:
        row = run_record(run)
        estimate = by_build.get(run.build)
        row["ratio"] = estimate.ratio if estimate else None
        row["ratio_low"] = estimate.interval.low if estimate and estimate.interval else None
        row["ratio_high"] = estimate.interval.high if estimate and estimate.interval else None
        summary = summary_of.get(run.build)
        for figure in FRAME_TIME_FIGURES:
            value: Estimate | None = getattr(summary, figure) if summary else None
            row[f"build_{figure}"] = value.value if value else None
            row[f"build_{figure}_low"] = value.interval.low if value and value.interval else None
            row[f"build_{figure}_high"] = value.interval.high if value and value.interval else None
        writer.writerow(row)
    replace_file(path, text.getvalue())


@dataclass(frozen=True)
class RunsFile:
    path: Path
    context: dict[str, Any]
    runs: list[Run]


def _whole_number(entry: dict[str, Any], name: str, default: int | None) -> int | None:
    value = entry.get(name, default)
    if value is None and default is None:
        return None
    if not isinstance(value, int) or isinstance(value, bool):
        raise RunsFileError(f"{name} is {json.dumps(value)}, not a whole number")
    return value


def _text(entry: dict[str, Any], name: str, default: str = "") -> str:
    value = entry.get(name)
    return default if value is None else str(value)


_READ_APART = {"build", "compiler", "program", "round", "exit_status", "frames", "error", "instruction_set",
               "presentation", "verdict", "frame_checks", "differing_pixels", "torn_reads", "seconds"}


def _recorded_run(entry: Any) -> Run:
    """A run as runs.json records it, as fully as the record allows: a baseline needs the
    build, round, count and verdict; --resume keeps the rest too."""
    if not isinstance(entry, dict) or not isinstance(entry.get("build"), str):
        raise RunsFileError(f"a run without a build: {json.dumps(entry)[:80]}")
    frames = entry.get("frames")
    verdict = entry.get("verdict") or ""
    presentation = entry.get("presentation")
    build = entry["build"]
    checks = entry.get("frame_checks") or []
    try:
        frame_checks = [frame_check(check) for check in checks] if isinstance(checks, list) else []
    except ReportError as error:
        raise RunsFileError(str(error)) from error
    seconds = entry.get("seconds")
    run = Run(build=build, compiler=_text(entry, "compiler"), program=_text(entry, "program", build),
              round=_whole_number(entry, "round", 0) or 0, exit_status=_whole_number(entry, "exit_status", None),
              # A count below 1 is no count: a finished run counts the frame in which the time ran out.
              frames=frames if isinstance(frames, int) and not isinstance(frames, bool) and frames > 0 else None,
              error=_text(entry, "error"), instruction_set=_text(entry, "instruction_set", _text(entry, "isa")),
              presentation=next((p for p in Presentation if p.value == presentation), None),
              verdict=Verdict.from_text(verdict) if isinstance(verdict, str) else None,
              frame_checks=frame_checks, differing_pixels=_whole_number(entry, "differing_pixels", None),
              torn_reads=_whole_number(entry, "torn_reads", None),
              seconds=float(seconds) if isinstance(seconds, (int, float)) else 0.0)
    if isinstance(frames, int) and not isinstance(frames, bool) and frames < 1 and not run.error:
        run.error = f"a count of {frames}"
    for name in (f.name for f in fields(Run) if f.name not in _READ_APART and f.name in entry):
        default = getattr(run, name)
        value = entry[name]
        if isinstance(default, str):
            value = "" if value is None else str(value)
        setattr(run, name, value)
    return run


def read_runs_file(path: Path) -> RunsFile:
    try:
        document = json.loads(path.read_text(encoding="utf-8"))
    except OSError as error:
        raise RunsFileError(f"cannot read {path}: {error.strerror}") from error
    except UnicodeDecodeError as error:
        raise RunsFileError(f"{path} is not UTF-8 text (byte {error.start})") from error
    except json.JSONDecodeError as error:
        raise RunsFileError(f"{path} is not JSON: {error}") from error
    except RecursionError as error:
        raise RunsFileError(f"{path} is nested too deeply to read") from error
    if not isinstance(document, dict) or not isinstance(document.get("runs"), list):
        raise RunsFileError(f"{path} has no list of runs")
    context = document.get("context")
    runs = []
    for index, entry in enumerate(document["runs"], 1):
        try:
            runs.append(_recorded_run(entry))
        except RunsFileError as error:
            raise RunsFileError(f"{path}: run {index}: {error}") from error
    return RunsFile(path, context if isinstance(context, dict) else {}, runs)
