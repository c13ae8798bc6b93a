"""The text tables a reader sees: per build the picture, the runs whose count was confirmed, median,
min to max, spread and the ratio
to the reference with its interval or why there is none; the baseline comparison; and the
table of several runs.json side by side."""

from collections.abc import Sequence

from .baseline import BaselineComparison
from .stats import Difference, Estimate, RatioEstimate, Summary


def align(rows: Sequence[Sequence[str]]) -> str:
    width = max(len(row) for row in rows)
    widths = [max((len(row[i]) for row in rows if i < len(row)), default=0) for i in range(width)]
    return "\n".join("  ".join(cell.ljust(widths[i]) for i, cell in enumerate(row)).rstrip() for row in rows)


def picture(summary: Summary) -> str:
    parts = [f"INVALID x{summary.invalid}" if summary.invalid else "",
             f"not validated x{summary.not_validated}" if summary.not_validated else "",
             f"count not confirmed x{summary.count_not_confirmed}" if summary.count_not_confirmed else ""]
    return ", ".join(p for p in parts if p) or ("valid" if summary.median is not None else "-")


def work_text(summary: Summary) -> str:
    """The median work a present over the floor measured on the machine, as the verdict gives it."""
    return "-" if summary.work_ratio is None else f"{summary.work_ratio:.1f}x floor"


def ratio_text(estimate: RatioEstimate) -> tuple[str, str]:
    """(ratio, what its interval says)."""
    if estimate.ratio is None:
        return "-", estimate.note
    if estimate.interval is None:
        return f"{estimate.ratio:.3f}", estimate.note
    span = f"[{estimate.interval.low:.3f}, {estimate.interval.high:.3f}]"
    if estimate.difference is Difference.NONE_DETECTABLE:
        return f"{estimate.ratio:.3f}", f"{span} no detectable difference"
    return f"{estimate.ratio:.3f}", f"{span} {estimate.difference.value}"


def format_table(summaries: Sequence[Summary], reference: str) -> str:
    header = ("build", "precision", "instructions", "picture", "count confirmed", "work", "median", "min..max",
              "spread", f"vs {reference}", "95% interval (paired rounds)")
    rows: list[tuple[str, ...]] = [header]
    for s in summaries:
        ratio, interval = ratio_text(s.ratio)
        if s.build == reference and s.ratio.ratio is not None:
            interval = "(the reference)"
        rows.append((
            s.build, s.precision or "-", s.instruction_set or "-", picture(s), f"{s.count_confirmed}/{s.runs}",
            work_text(s), "-" if s.median is None else f"{s.median:g}",
            "-" if s.minimum is None else f"{s.minimum}..{s.maximum}",
            "-" if s.spread_percent is None else f"{s.spread_percent:.1f}%",
            ratio, interval) + ((f"{s.failures} failed",) if s.failures else ()))
    return align(rows)


def estimate_text(estimate: Estimate | None, unit: str, digits: int = 1) -> str:
    if estimate is None:
        return "-"
    text = f"{estimate.value:.{digits}f} {unit}"
    if estimate.interval is None:
        return text + " (no interval)"
    return text + f" [{estimate.interval.low:.{digits}f}, {estimate.interval.high:.{digits}f}]"


def format_frame_times(summaries: Sequence[Summary]) -> str:
    """Per build the median over its runs of each run's median frame time, 99th percentile and
    1 % low, each with its 95 % interval."""
    rows: list[tuple[str, ...]] = [("build", "median frame time", "99th percentile", "1 % low", "runs timed")]
    for s in summaries:
        runs = s.median_frame_ms.runs if s.median_frame_ms else 0
        rows.append((s.build, estimate_text(s.median_frame_ms, "ms"), estimate_text(s.p99_frame_ms, "ms"),
                     estimate_text(s.low_1_percent_fps, "fps", 0), str(runs)))
    return align(rows)


def format_baseline(comparisons: Sequence[BaselineComparison], baseline_name: str) -> str:
    rows: list[tuple[str, ...]] = [("build", "baseline median", "median now", f"change against {baseline_name}")]
    for c in comparisons:
        rows.append((c.build, "-" if c.baseline_median is None else f"{c.baseline_median:g}",
                     "-" if c.current_median is None else f"{c.current_median:g}", c.describe()))
    return align(rows)


def format_several_frame_times(builds: Sequence[str], columns: Sequence[str],
                               cells: dict[tuple[str, str], Summary]) -> str:
    """Builds down, runs.json files across; each cell the median frame time, the 99th percentile
    and the 1 % low (medians over the runs)."""
    rows: list[tuple[str, ...]] = [("build", *columns)]
    for build in builds:
        row = [build]
        for column in columns:
            s = cells.get((build, column))
            if s is None or s.median_frame_ms is None or s.p99_frame_ms is None or s.low_1_percent_fps is None:
                row.append("-")
            else:
                row.append(f"{s.median_frame_ms.value:.1f} / {s.p99_frame_ms.value:.1f} ms, "
                           f"{s.low_1_percent_fps.value:.0f} fps")
        rows.append(tuple(row))
    return align(rows)


def format_several(builds: Sequence[str], columns: Sequence[str],
                   cells: dict[tuple[str, str], Summary]) -> str:
    """Builds down, runs.json files across; each cell the median and the picture's verdict."""
    rows: list[tuple[str, ...]] = [("build", *columns)]
    for build in builds:
        row = [build]
        for column in columns:
            summary = cells.get((build, column))
            if summary is None:
                row.append("-")
            elif summary.median is None:
                row.append(picture(summary) if summary.invalid else "failed")
            else:
                ratio = f" x{summary.ratio.ratio:.3f}" if summary.ratio.ratio is not None else ""
                row.append(f"{summary.median:g}{ratio} {picture(summary)}")
        rows.append(tuple(row))
    return align(rows)
