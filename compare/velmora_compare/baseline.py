"""This comparison against the same builds of an earlier one (another commit, day or machine):
the ratio of medians with a two-sample bootstrap interval, and the gate that says a build is
slower than its baseline by more than a threshold with the whole interval beyond it."""

import statistics
from collections.abc import Sequence
from dataclasses import dataclass

from .runs import Run
from .stats import MIN_PAIRS, Interval, ratio_of_medians_interval


@dataclass(frozen=True)
class BaselineComparison:
    build: str
    baseline_median: float | None
    current_median: float | None
    ratio: float | None  # current median / baseline median
    interval: Interval | None
    note: str  # why there is no ratio or interval, or ""
    regression: bool  # slower than --fail-above allows, with the whole interval beyond it

    def describe(self) -> str:
        if self.ratio is None:
            return self.note
        change = f"{100.0 * (self.ratio - 1.0):+.1f}%"
        if self.interval is None:
            return f"{change} ({self.note})"
        span = f"95% interval {100.0 * (self.interval.low - 1.0):+.1f}%..{100.0 * (self.interval.high - 1.0):+.1f}%"
        verdict = "no detectable difference" if self.interval.contains(1.0) else (
            "faster" if self.interval.low > 1.0 else "slower")
        return f"{change}, {span}, {verdict}" + (", REGRESSION" if self.regression else "")


def _counted(runs: Sequence[Run], build: str) -> list[int]:
    return [r.frames for r in runs if r.build == build and r.counted and r.frames is not None]


def compare_build(build: str, current: Sequence[Run], baseline: Sequence[Run],
                  fail_above_percent: float | None) -> BaselineComparison:
    now, before = _counted(current, build), _counted(baseline, build)
    if not before or not now:
        missing = "the baseline" if not before else "this comparison"
        return BaselineComparison(build, None, None, None, None, f"no valid count in {missing}", False)
    now_median, before_median = statistics.median(now), statistics.median(before)
    ratio = now_median / before_median
    if min(len(now), len(before)) < MIN_PAIRS:
        note = f"no interval: {len(now)} runs now and {len(before)} in the baseline, it needs {MIN_PAIRS} each"
        return BaselineComparison(build, before_median, now_median, ratio, None, note, False)
    interval = ratio_of_medians_interval(now, before)
    regression = fail_above_percent is not None and interval.high < 1.0 - fail_above_percent / 100.0
    return BaselineComparison(build, before_median, now_median, ratio, interval, "", regression)


def compare_with_baseline(builds: Sequence[str], current: Sequence[Run], baseline: Sequence[Run],
                          fail_above_percent: float | None) -> list[BaselineComparison]:
    """One comparison per build of this run that the baseline has too, in this run's order."""
    known = {r.build for r in baseline}
    return [compare_build(b, current, baseline, fail_above_percent) for b in builds if b in known]
