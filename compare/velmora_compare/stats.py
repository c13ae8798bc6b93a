"""Statistics over recorded runs: per build the median count, min to max and spread; against
the reference the median of the per-round ratios (interleaved rounds are pairs) with a 95 %
percentile bootstrap interval; no interval below three pairs. Pure functions over Run records."""

import enum
import math
import random
import statistics
from collections.abc import Callable, Sequence
from dataclasses import dataclass

from .checker_report import Verdict
from .runs import Run

CONFIDENCE = 0.95
RESAMPLES = 10_000
SEED = 20240612
MIN_PAIRS = 3


@dataclass(frozen=True)
class Interval:
    low: float
    high: float

    def contains(self, value: float) -> bool:
        return self.low <= value <= self.high


class Difference(enum.Enum):
    FASTER = "faster"
    SLOWER = "slower"
    NONE_DETECTABLE = "no detectable difference"
    NOT_ESTIMATED = "no interval"


@dataclass(frozen=True)
class RatioEstimate:
    ratio: float | None  # median of the per-round ratios
    interval: Interval | None
    pairs: int
    note: str  # why there is no interval, or ""

    @property
    def difference(self) -> Difference:
        if self.interval is None:
            return Difference.NOT_ESTIMATED
        if self.interval.contains(1.0):
            return Difference.NONE_DETECTABLE
        return Difference.FASTER if self.interval.low > 1.0 else Difference.SLOWER


NO_RATIO = RatioEstimate(None, None, 0, "")


@dataclass(frozen=True)
class Estimate:
    """The median over a build's runs of one figure of each run, with the same 95 % percentile
    bootstrap interval as the ratios; no interval below MIN_PAIRS runs."""
    value: float
    interval: Interval | None
    runs: int


@dataclass
class Summary:
    build: str
    compiler: str
    precision: str
    instruction_set: str
    runs: int
    median: float | None
    minimum: int | None
    maximum: int | None
    spread_percent: float | None
    failures: int = 0
    invalid: int = 0  # runs whose picture was wrong: counted apart, not in the median
    not_validated: int = 0
    count_confirmed: int = 0  # runs whose count the presents the X server saw confirmed
    count_not_confirmed: int = 0  # valid pictures whose count was not confirmed: listed, not counted
    work_ratio: float | None = None  # median over the counted runs of the work a present over the floor
    invalid_median: float | None = None
    ratio: RatioEstimate = NO_RATIO
    # Frame times over the runs whose count is counted.
    median_frame_ms: Estimate | None = None
    p99_frame_ms: Estimate | None = None
    low_1_percent_fps: Estimate | None = None


def summarise(build: str, runs: Sequence[Run]) -> Summary:
    counted = [r.frames for r in runs if r.counted and r.frames is not None]
    invalid = [r.frames for r in runs if r.frames is not None and r.verdict is Verdict.INVALID]
    first = next((r for r in runs if r.precision), runs[0])
    summary = Summary(
        build=build, compiler=first.compiler, precision=first.precision, instruction_set=first.instruction_set,
        runs=len(runs), median=None, minimum=None, maximum=None, spread_percent=None,
        failures=sum(1 for r in runs if r.frames is None), invalid=len(invalid),
        not_validated=sum(1 for r in runs if r.frames is not None and r.verdict is Verdict.NOT_VALIDATED),
        count_confirmed=sum(1 for r in runs if r.count_check == "confirmed"),
        count_not_confirmed=sum(1 for r in runs if r.count_unconfirmed),
        invalid_median=statistics.median(invalid) if invalid else None)
    ratios = [r.work_ratio for r in runs if r.counted and r.work_ratio is not None]
    summary.work_ratio = statistics.median(ratios) if ratios else None
    timed = [r for r in runs if r.counted and r.median_frame_ms is not None]
    summary.median_frame_ms = estimate_median([r.median_frame_ms for r in timed if r.median_frame_ms is not None])
    summary.p99_frame_ms = estimate_median([r.p99_frame_ms for r in timed if r.p99_frame_ms is not None])
    summary.low_1_percent_fps = estimate_median([r.low_1_percent_fps for r in timed if r.low_1_percent_fps is not None])
    if counted:
        summary.median = statistics.median(counted)
        summary.minimum, summary.maximum = min(counted), max(counted)
        if summary.median > 0:
            summary.spread_percent = 100.0 * (summary.maximum - summary.minimum) / summary.median
    return summary


def percentile_interval(estimates: list[float], confidence: float = CONFIDENCE) -> Interval:
    """The central `confidence` share of the estimates: from the ⌊αR/2⌋-th smallest to the
    ⌈(1-α/2)R⌉-th smallest (1-based) of R sorted estimates."""
    ordered = sorted(estimates)
    tail = (1.0 - confidence) / 2.0
    low = ordered[int(math.floor(tail * len(ordered)))]
    high = ordered[int(math.ceil((1.0 - tail) * len(ordered))) - 1]
    return Interval(low, high)


def bootstrap_interval(values: Sequence[float], estimator: Callable[[list[float]], float],
                       resamples: int = RESAMPLES, seed: int = SEED) -> Interval:
    """Percentile bootstrap: resample the values with replacement, estimate, take the central 95 %."""
    generator = random.Random(seed)
    estimates = [estimator(generator.choices(values, k=len(values))) for _ in range(resamples)]
    return percentile_interval(estimates)


def estimate_median(values: Sequence[float], resamples: int = RESAMPLES, seed: int = SEED) -> Estimate | None:
    if not values:
        return None
    interval = (bootstrap_interval(values, statistics.median, resamples, seed) if len(values) >= MIN_PAIRS
                else None)
    return Estimate(statistics.median(values), interval, len(values))


def paired_ratios(runs: Sequence[Run], reference_runs: Sequence[Run]) -> list[float]:
    """frames / reference frames for every round in which both were counted."""
    reference = {r.round: r.frames for r in reference_runs if r.counted and r.frames}
    return [r.frames / reference[r.round] for r in runs
            if r.counted and r.frames is not None and r.round in reference]


def estimate_ratio(ratios: Sequence[float], resamples: int = RESAMPLES, seed: int = SEED) -> RatioEstimate:
    if not ratios:
        return RatioEstimate(None, None, 0, "no round with both counts")
    median = statistics.median(ratios)
    if len(ratios) < MIN_PAIRS:
        return RatioEstimate(median, None, len(ratios),
                             f"no interval: {len(ratios)} paired round{'s' if len(ratios) > 1 else ''}, "
                             f"it needs {MIN_PAIRS}")
    return RatioEstimate(median, bootstrap_interval(ratios, statistics.median, resamples, seed), len(ratios), "")


def with_ratios(summaries: list[Summary], runs: Sequence[Run], reference: str) -> list[Summary]:
    reference_runs = [r for r in runs if r.build == reference]
    if not reference_runs:
        return summaries
    for summary in summaries:
        own = [r for r in runs if r.build == summary.build]
        summary.ratio = estimate_ratio(paired_ratios(own, reference_runs))
    return summaries


def ratio_of_medians_interval(current: Sequence[int], baseline: Sequence[int], resamples: int = RESAMPLES,
                              seed: int = SEED) -> Interval:
    """Two independent samples (another session, no pairs): resample each on its own and take
    the ratio of their medians; percentile interval of those ratios."""
    generator = random.Random(seed)
    estimates = [statistics.median(generator.choices(current, k=len(current))) /
                 statistics.median(generator.choices(baseline, k=len(baseline))) for _ in range(resamples)]
    return percentile_interval(estimates)
