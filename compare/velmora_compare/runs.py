"""One run of one build beside velmora-check, as recorded: the count, the checker's verdict and
what it checked, the build and presentation from the start-up line, where the run comes from
(program and checker hashes, machine, desktop), or why the run failed. Turns a checker report
(or its absence) into that record; runs nothing itself. A count is a result only with a valid
picture and a count the checker confirmed."""

from dataclasses import dataclass, field, fields

from .checker_report import CheckerReport, FrameCheck, Provenance, Verdict
from .texts import Presentation, parse_startup, result_count


@dataclass
class Run:
    build: str  # "gcc/velmora", "windows-clang/velmora-single", or a --binary path
    compiler: str  # "gcc", "clang", "windows-gcc", "windows-clang" or "own"
    program: str
    round: int
    exit_status: int | None  # velmora-check's; None when it did not finish in time
    frames: int | None  # None when the run failed
    error: str = ""
    startup: str = ""
    precision: str = ""
    instruction_set: str = ""
    compiler_version: str = ""
    flags: str = ""
    presentation: Presentation | None = None
    adapter: str = ""
    wine_version: str = ""
    verdict: Verdict | None = None
    verdict_line: str = ""
    differing_pixels: int | None = None  # the most in any frame checked
    allowance: str = ""
    screen_quantisation: str = ""
    torn_reads: int | None = None
    count_check: str = ""  # confirmed, not_confirmed or invalid: the count against the presents the X server saw
    presents_seen: int | None = None
    frame_checks: list[FrameCheck] = field(default_factory=list)
    seconds: float = 0.0
    # Frame times on the X server's clock (velmora-check's report and its --frames CSV).
    median_frame_ms: float | None = None
    p99_frame_ms: float | None = None
    p99_9_frame_ms: float | None = None
    low_1_percent_fps: float | None = None
    low_0_1_percent_fps: float | None = None
    longest_frame_ms: float | None = None
    long_frames: int | None = None  # longer than twice the median
    frame_times_not_measured: str = ""
    frame_times_ms: list[float] = field(default_factory=list)  # every frame time of the run, in order
    # The processor time a present against the floor measured on the machine.
    work_check: str = ""  # confirmed, invalid or not_measured
    work_ms_per_present: float | None = None
    work_floor_ms: float | None = None
    work_ratio: float | None = None
    judged_reads: int | None = None
    # Where the run comes from, as velmora-check saw it before the program started.
    program_file: str = ""
    program_sha256: str = ""
    startup_build: str = ""  # the build as the start-up line names it
    checker_version: str = ""
    checker_sha256: str = ""
    processor: str = ""
    logical_cores: int | None = None
    kernel: str = ""
    os_release: str = ""
    memory_mib: int | None = None
    governor: str | None = None
    x_server: str = ""
    xwayland: bool | None = None
    screen: str = ""
    window_manager: str | None = None
    compositing_manager: bool | None = None

    @property
    def counted(self) -> bool:
        """Whether the count is a result that goes into medians, ratios and intervals: it exists,
        its picture is valid, the checker confirmed it against the X server's presents, and the
        work a present is not below the floor. A runs.json written before the count was checked
        records no count_check at all ("") and is taken as it was recorded."""
        return (self.frames is not None and self.frames > 0 and self.verdict is Verdict.VALID
                and self.count_check in ("confirmed", "") and self.work_check != "invalid")

    @property
    def count_unconfirmed(self) -> bool:
        """A valid picture whose count the checker did not confirm: listed, never a result."""
        return self.frames is not None and self.verdict is Verdict.VALID and self.count_check == "not_confirmed"

    def left_out_because(self) -> str:
        """Why a run with a count is not a result ("" when it is one, or has no count)."""
        if self.frames is None or self.counted:
            return ""
        if self.verdict is Verdict.INVALID or self.work_check == "invalid" or self.verdict is Verdict.NOT_VALIDATED:
            return self.verdict_line or (self.verdict.value if self.verdict else "no verdict")
        if self.count_unconfirmed:
            marker = "count not confirmed"
            at = self.verdict_line.find(marker)
            return self.verdict_line[at:] if at >= 0 else marker
        return self.verdict_line or "no verdict"

    @property
    def frames_checked(self) -> int:
        return len(self.frame_checks)


def _failure(report: CheckerReport) -> str:
    status = report.program_exit_status
    if status is not None and status > 128:
        return f"velmora ended with status {status} (128 + signal {status - 128})"
    if status not in (None, 0):
        return f"velmora ended with status {status}"
    if report.startup_line is None:
        return "no start-up line"
    if report.result_line is None or report.frame_count is None:
        return "no result line"
    if result_count(report.result_line) != report.frame_count:
        return f"result line {report.result_line!r} does not say {report.frame_count} frames"
    if report.frame_count < 1:
        # The count includes the frame in which the ten seconds ran out: a finished run has one.
        return f"a count of {report.frame_count}: a finished run counts at least 1 frame"
    if parse_startup(report.startup_line) is None:
        return f"start-up line of unknown shape: {report.startup_line[:120]}"
    return ""


def fill_from_report(run: Run, report: CheckerReport, stderr: str) -> None:
    """Copies the report into the run; a run without a valid count gets its reason in error."""
    run.verdict = report.verdict
    run.verdict_line = report.verdict_line
    run.allowance = report.allowance
    run.screen_quantisation = report.screen_quantisation
    run.torn_reads = report.torn_reads
    run.count_check = report.count_check
    run.presents_seen = report.presents_seen
    run.frame_checks = list(report.frames_checked)
    run.differing_pixels = report.differing_pixels if report.frames_checked else None
    times = report.frame_times
    if times is not None:
        run.median_frame_ms, run.p99_frame_ms, run.p99_9_frame_ms = times.median_ms, times.p99_ms, times.p99_9_ms
        run.low_1_percent_fps, run.low_0_1_percent_fps = times.low_1_percent_fps, times.low_0_1_percent_fps
        run.longest_frame_ms, run.long_frames = times.longest_ms, times.longer_than_twice_median
    run.frame_times_not_measured = report.frame_times_not_measured
    run.work_check = report.work_check
    run.work_ms_per_present, run.work_floor_ms = report.work_ms_per_present, report.work_floor_ms
    run.work_ratio, run.judged_reads = report.work_ratio, report.judged_reads
    fill_provenance(run, report.provenance)
    startup = parse_startup(report.startup_line)
    if startup is not None:
        run.startup = startup.text
        run.precision = startup.precision
        run.instruction_set = startup.instruction_set
        run.compiler_version = startup.compiler
        run.flags = startup.flags
        run.presentation = startup.presentation
        run.adapter = startup.adapter
        run.wine_version = startup.wine_version
    elif report.startup_line is not None:
        run.startup = report.startup_line
    failure = _failure(report)
    if failure:
        reason = last_line(stderr)
        run.error = failure + (f": {reason}" if reason else "")
    else:
        run.frames = report.frame_count


# Run fields copied from the report's provenance under the same name, and the two renamed.
_PROVENANCE_RENAMED = {"build": "startup_build"}
_OPTIONAL_TEXT = {"program_sha256", "checker_sha256", "build"}


def fill_provenance(run: Run, provenance: Provenance | None) -> None:
    if provenance is None:
        return
    for item in fields(Provenance):
        value = getattr(provenance, item.name)
        if item.name in _OPTIONAL_TEXT and value is None:
            value = ""
        setattr(run, _PROVENANCE_RENAMED.get(item.name, item.name), value)


def last_line(text: str) -> str:
    lines = text.strip().splitlines()
    return lines[-1] if lines else ""
