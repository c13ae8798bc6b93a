"""The files a comparison writes and reads back: runs.json (machine context, warnings, summaries
with their intervals, every run with each frame the checker compared) and runs.csv (one row a
run, scalars only). Reading keeps to the fields that baselines and reports need."""

import csv
import json
from collections.abc import Sequence
from dataclasses import asdict, dataclass, fields
from pathlib import Path
from typing import Any

from .baseline import BaselineComparison
from .checker_report import Verdict
from .runs import Run
from .stats import Estimate, Summary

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


def write_json(path: Path, context: dict[str, Any], runs: Sequence[Run], summaries: Sequence[Summary],
               warnings: Sequence[str], baseline: Sequence[BaselineComparison] = ()) -> None:
    document = {"context": context, "warnings": list(warnings),
                "summaries": [summary_record(s) for s in summaries],
                "baseline": [comparison_record(c) for c in baseline],
                "runs": [run_record(r) for r in runs]}
    path.write_text(json.dumps(document, indent=2) + "\n")


def write_csv(path: Path, runs: Sequence[Run], summaries: Sequence[Summary]) -> None:
    """One row a run; each build's ratio and its interval repeat on its rows."""
    by_build = {s.build: s.ratio for s in summaries}
    summary_of = {s.build: s for s in summaries}
    per_build = [f"build_{figure}{end}" for figure in FRAME_TIME_FIGURES for end in ("", "_low", "_high")]
    names = CSV_FIELDS + ["ratio", "ratio_low", "ratio_high"] + per_build
    with path.open("w", newline="") as out:
        writer = csv.DictWriter(out, fieldnames=names, extrasaction="ignore")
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


@dataclass(frozen=True)
class RunsFile:
    path: Path
    context: dict[str, Any]
    runs: list[Run]


def _recorded_number(entry: dict[str, Any], name: str) -> float | None:
    value = entry.get(name)
    return float(value) if isinstance(value, (int, float)) and not isinstance(value, bool) else None


def _recorded_run(entry: Any) -> Run:
    if not isinstance(entry, dict) or not isinstance(entry.get("build"), str):
        raise RunsFileError(f"a run without a build: {entry!r}")
    frames = entry.get("frames")
    verdict = entry.get("verdict") or ""
    build = entry["build"]
    return Run(build=build, compiler=str(entry.get("compiler", "")), program=str(entry.get("program", build)),
               round=int(entry.get("round", 0)), exit_status=entry.get("exit_status"),
               frames=frames if isinstance(frames, int) and not isinstance(frames, bool) else None,
               error=str(entry.get("error", "")), precision=str(entry.get("precision", "")),
               instruction_set=str(entry.get("instruction_set", entry.get("isa", ""))),
               verdict=Verdict.from_text(verdict) if isinstance(verdict, str) else None,
               # Absent from the runs.json files of comparisons that measured no frame times.
               median_frame_ms=_recorded_number(entry, "median_frame_ms"),
               p99_frame_ms=_recorded_number(entry, "p99_frame_ms"),
               low_1_percent_fps=_recorded_number(entry, "low_1_percent_fps"))


def read_runs_file(path: Path) -> RunsFile:
    try:
        document = json.loads(path.read_text())
    except OSError as error:
        raise RunsFileError(f"cannot read {path}: {error.strerror}") from error
    except json.JSONDecodeError as error:
        raise RunsFileError(f"{path} is not JSON: {error}") from error
    if not isinstance(document, dict) or not isinstance(document.get("runs"), list):
        raise RunsFileError(f"{path} has no list of runs")
    context = document.get("context")
    return RunsFile(path, context if isinstance(context, dict) else {},
                    [_recorded_run(entry) for entry in document["runs"]])
