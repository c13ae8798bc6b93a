"""The charts: one comparison's medians with min-to-max whiskers and invalid pictures marked,
several runs.json side by side as grouped bars, and frame times; as PNG files, or as SVG text
for a page that must load nothing. Drawn with Debian's matplotlib; without it ChartUnavailable
says what to install."""

import io
from collections.abc import Sequence
from pathlib import Path
from typing import Any, BinaryIO

from .runs import Run
from .stats import Difference, Summary

COLOURS = {"gcc": "tab:blue", "clang": "tab:orange", "windows-gcc": "tab:cyan", "windows-clang": "tab:red",
           "installed": "tab:purple"}
OWN_COLOUR = "tab:green"


class ChartUnavailable(RuntimeError):
    """matplotlib is not installed: the tables and files are written without the chart."""


def _pyplot() -> Any:
    try:
        import matplotlib
    except ImportError as error:
        raise ChartUnavailable("the chart needs python3-matplotlib (apt install python3-matplotlib)") from error
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    return plt


def _legend(axes: Any, compilers: set[str]) -> None:
    from matplotlib.patches import Patch
    handles = [Patch(color=c, label=name) for name, c in COLOURS.items() if name in compilers]
    if "own" in compilers:
        handles.append(Patch(color=OWN_COLOUR, label="--binary"))
    handles.append(Patch(facecolor="lightgrey", hatch="//", edgecolor="tab:red", label="invalid picture"))
    _legend_below(axes, handles)


def _legend_below(axes: Any, handles: Any = None) -> None:
    # Below the build names, so that it never covers a bar.
    options = {"loc": "upper center", "bbox_to_anchor": (0.5, -0.3), "fontsize": 8, "ncol": 3, "frameon": False}
    if handles is None:
        axes.legend(**options)
    else:
        axes.legend(handles=handles, **options)


# Where a chart goes: a PNG file, or an in-memory file that takes SVG.
Target = Path | BinaryIO


def _save(plt: Any, figure: Any, target: Target) -> None:
    # SVG with its text drawn as paths: the page needs no font and loads nothing.
    options = {} if isinstance(target, Path) else {"format": "svg"}
    with plt.rc_context({"svg.fonttype": "path", "svg.hashsalt": "velmora"}):
        figure.savefig(target, dpi=100, bbox_inches="tight", **options)
    plt.close(figure)


def svg_text(draw: Any, *arguments: Any) -> str:
    """What draw(target, *arguments) draws, as an <svg> element to put into a page."""
    target = io.BytesIO()
    draw(target, *arguments)
    text = target.getvalue().decode("utf-8")
    return text[text.index("<svg"):]


def _finish(plt: Any, figure: Any, axes: Any, path: Target, title: str) -> None:
    axes.set_title(title, fontsize=10)
    axes.tick_params(axis="x", rotation=30)
    for label in axes.get_xticklabels():
        label.set_horizontalalignment("right")
    _save(plt, figure, path)


def _ratio_label(summary: Summary) -> str:
    estimate = summary.ratio
    if estimate.ratio is None:
        return ""
    if estimate.interval is None:
        return f"x{estimate.ratio:.3f}\n(no interval)"
    if estimate.difference is Difference.NONE_DETECTABLE:
        return f"x{estimate.ratio:.3f}\nno detectable\ndifference"
    return f"x{estimate.ratio:.3f}\n[{estimate.interval.low:.3f},\n{estimate.interval.high:.3f}]"


def draw_chart(path: Path, summaries: Sequence[Summary], title: str, reference: str) -> None:
    plt = _pyplot()
    shown = [s for s in summaries if s.median is not None or s.invalid_median is not None]
    figure, axes = plt.subplots(figsize=(max(6.0, 1.2 * len(shown) + 2), 4.5))
    for position, s in enumerate(shown):
        if s.median is not None and s.minimum is not None and s.maximum is not None:
            axes.bar(position, s.median, yerr=[[s.median - s.minimum], [s.maximum - s.median]], capsize=6,
                     color=COLOURS.get(s.compiler, OWN_COLOUR))
            if s.build != reference:
                axes.annotate(_ratio_label(s), (position, s.median / 2), ha="center", va="center", fontsize=7)
        elif s.invalid_median is not None:
            # Only invalid runs: their count is shown for what it is, and marked.
            axes.bar(position, s.invalid_median, color="lightgrey", hatch="//", edgecolor="tab:red")
        if s.invalid:
            # Over the bar that is drawn: the valid runs' whisker, or the invalid runs' own bar.
            top = s.maximum if s.maximum is not None else s.invalid_median
            axes.annotate(f"INVALID x{s.invalid}", (position, top), ha="center", va="bottom", color="tab:red",
                          fontsize=8)
    axes.set_xticks(range(len(shown)), [s.build for s in shown])
    _legend(axes, {s.compiler for s in shown})
    axes.set_ylim(top=axes.get_ylim()[1] * 1.08)  # room for the INVALID marks
    axes.set_ylabel("frames in 10 s (median, whiskers min to max)")
    _finish(plt, figure, axes, path, title)


def draw_several(path: Target, builds: Sequence[str], columns: Sequence[str],
                 cells: dict[tuple[str, str], Summary], title: str) -> None:
    """Grouped bars: one group a build, one bar a runs.json; invalid-only cells hatched."""
    plt = _pyplot()
    figure, axes = plt.subplots(figsize=(max(7.0, 0.9 * len(builds) * max(1, len(columns)) + 3), 5))
    width = 0.8 / max(1, len(columns))
    colours = plt.rcParams["axes.prop_cycle"].by_key()["color"]
    for index, column in enumerate(columns):
        colour = colours[index % len(colours)]
        for position, build in enumerate(builds):
            summary = cells.get((build, column))
            if summary is None:
                continue
            x = position - 0.4 + width * (index + 0.5)
            if summary.median is not None and summary.minimum is not None and summary.maximum is not None:
                axes.bar(x, summary.median, width, color=colour,
                         yerr=[[summary.median - summary.minimum], [summary.maximum - summary.median]], capsize=3)
            elif summary.invalid_median is not None:
                axes.bar(x, summary.invalid_median, width, color="lightgrey", hatch="//", edgecolor="tab:red")
            if summary.invalid:
                top = summary.maximum if summary.maximum is not None else summary.invalid_median
                axes.annotate(f"INVALID x{summary.invalid}", (x, top), ha="center", va="bottom", color="tab:red",
                              fontsize=7)
        axes.bar(0, 0, 0, color=colour, label=column)
    axes.set_xticks(range(len(builds)), list(builds))
    axes.set_ylim(top=axes.get_ylim()[1] * 1.08)  # room for the INVALID marks
    _legend_below(axes)
    axes.set_ylabel("frames in 10 s (median, whiskers min to max)")
    _finish(plt, figure, axes, path, title)


def charted_runs(runs: Sequence[Run]) -> list[Run]:
    """One run of each build for the frame-time chart: its first counted run with frame times."""
    chosen: dict[str, Run] = {}
    for run in sorted(runs, key=lambda r: r.round):
        if run.counted and run.frame_times_ms and run.build not in chosen:
            chosen[run.build] = run
    return [chosen[b] for b in dict.fromkeys(r.build for r in runs) if b in chosen]


def draw_frame_times(path: Target, runs: Sequence[Run], title: str, labels: Sequence[str] | None = None) -> None:
    """Left: each run's frame times over the run; right: the same sorted, as a percentile curve.
    Each line is labelled with its build and round, or with `labels` in the runs' order."""
    plt = _pyplot()
    figure, (over_time, sorted_axes) = plt.subplots(1, 2, figsize=(12, 4.5))
    for index, run in enumerate(runs):
        label = labels[index] if labels is not None else f"{run.build} (round {run.round})"
        ends_s, elapsed_ms = [], 0.0
        for ms in run.frame_times_ms:
            elapsed_ms += ms
            ends_s.append(elapsed_ms / 1000.0)
        over_time.plot(ends_s, run.frame_times_ms, linewidth=0.6, label=label)
        ordered = sorted(run.frame_times_ms)
        ranks = [100.0 * (i + 1) / len(ordered) for i in range(len(ordered))]
        sorted_axes.plot(ranks, ordered, linewidth=1.0, label=label)
    over_time.set_xlabel("seconds into the timed run")
    over_time.set_ylabel("frame time (ms, X server's clock)")
    over_time.set_title("frame time over the run", fontsize=10)
    sorted_axes.set_xlabel("percentile (nearest rank)")
    sorted_axes.set_ylabel("frame time (ms)")
    sorted_axes.set_title("sorted frame times", fontsize=10)
    sorted_axes.legend(fontsize=7, loc="upper left", frameon=False)
    figure.suptitle(title, fontsize=10)
    _save(plt, figure, path)
