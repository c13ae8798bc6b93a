"""The machine-readable report that `velmora-check --report FILE` writes about one run: the
verdict, the lines it saw, every frame it checked, the count's and the work's checks, and where
the run comes from (program, checker, machine, desktop). Read and typed here; its stdout is
never parsed."""

import enum
import json
from dataclasses import dataclass
from pathlib import Path
from typing import Any


class ReportError(ValueError):
    """The report is missing, not JSON, or lacks a field of the right type."""


class Verdict(enum.Enum):
    VALID = "valid"
    INVALID = "invalid"
    NOT_VALIDATED = "not_validated"

    @classmethod
    def from_text(cls, text: str) -> "Verdict | None":
        # runs.json files written before the report existed spell it "not validated".
        normalised = text.replace(" ", "_")
        return next((v for v in cls if v.value == normalised), None)


@dataclass(frozen=True)
class FrameCheck:
    frame: int
    a: int  # column period
    b: int  # row period
    differing_pixels: int
    allowed_pixels: int


@dataclass(frozen=True)
class FrameTimes:
    """One run's frame times on the X server's clock: nearest-rank percentiles, and the lows as
    frames a second of the mean of the slowest 1 % / 0.1 % (at least one frame)."""
    frames: int  # frame times measured: one fewer than the presents of the timed run
    median_ms: float
    p99_ms: float
    p99_9_ms: float
    low_1_percent_fps: float
    low_0_1_percent_fps: float
    longest_ms: float
    longer_than_twice_median: int


@dataclass(frozen=True)
class Provenance:
    """Where a run comes from, as the checker saw it before the program started; scalars only,
    so that each goes into a CSV column as it is."""
    program_file: str = ""
    program_sha256: str | None = None
    build: str | None = None  # as the start-up line names it
    checker_version: str = ""
    checker_sha256: str | None = None
    processor: str = ""
    logical_cores: int | None = None
    kernel: str = ""
    os_release: str = ""
    memory_mib: int | None = None
    governor: str | None = None
    x_server: str = ""  # vendor and release
    xwayland: bool | None = None
    screen: str = ""  # "1920x1080, depth 24"
    window_manager: str | None = None
    compositing_manager: bool | None = None


@dataclass(frozen=True)
class CheckerReport:
    verdict: Verdict
    verdict_line: str
    startup_line: str | None
    result_line: str | None
    frame_count: int | None
    program_exit_status: int | None  # as a shell gives it: 128 + N for signal N
    allowance: str
    screen_quantisation: str
    frames_checked: tuple[FrameCheck, ...]
    torn_reads: int
    # "confirmed" when the presents the X server saw are the count, "invalid" when they are
    # not, "not_confirmed" when the server kept no record (or a report from before the check).
    count_check: str = "not_confirmed"
    presents_seen: int | None = None
    frame_times: FrameTimes | None = None
    frame_times_not_measured: str = ""
    # "confirmed" when the processor time a present is at least the floor measured on the
    # machine, "invalid" below it, "not_measured" otherwise (and in reports from before the check).
    work_check: str = "not_measured"
    work_ms_per_present: float | None = None
    work_floor_ms: float | None = None
    work_ratio: float | None = None
    judged_reads: int | None = None
    provenance: Provenance | None = None

    @property
    def differing_pixels(self) -> int:
        """The most pixels that differed in any frame checked."""
        return max((f.differing_pixels for f in self.frames_checked), default=0)


def _field(document: dict[str, Any], name: str, kind: type, optional: bool = False) -> Any:
    if name not in document:
        raise ReportError(f"no field {name!r}")
    value = document[name]
    if value is None and optional:
        return None
    # bool is an int in Python; a report never means true by 1.
    if not isinstance(value, kind) or (kind is int and isinstance(value, bool)):
        raise ReportError(f"field {name!r} is {value!r}, not {kind.__name__}")
    return value


def frame_check(entry: Any) -> FrameCheck:
    if not isinstance(entry, dict):
        raise ReportError(f"frames_checked holds {entry!r}, not an object")
    return FrameCheck(frame=_field(entry, "frame", int), a=_field(entry, "a", int), b=_field(entry, "b", int),
                      differing_pixels=_field(entry, "differing_pixels", int),
                      allowed_pixels=_field(entry, "allowed_pixels", int))


def _number(document: dict[str, Any], name: str) -> float:
    if name not in document:
        raise ReportError(f"no field {name!r}")
    value = document[name]
    if not isinstance(value, (int, float)) or isinstance(value, bool):
        raise ReportError(f"field {name!r} is {value!r}, not a number")
    return float(value)


def _frame_times(entry: Any) -> FrameTimes | None:
    if entry is None:
        return None
    if not isinstance(entry, dict):
        raise ReportError(f"frame_times is {entry!r}, not an object")
    return FrameTimes(frames=_field(entry, "frames", int), median_ms=_number(entry, "median_ms"),
                      p99_ms=_number(entry, "p99_ms"), p99_9_ms=_number(entry, "p99_9_ms"),
                      low_1_percent_fps=_number(entry, "low_1_percent_fps"),
                      low_0_1_percent_fps=_number(entry, "low_0_1_percent_fps"),
                      longest_ms=_number(entry, "longest_ms"),
                      longer_than_twice_median=_field(entry, "longer_than_twice_median", int))


def _optional_number(document: dict[str, Any], name: str) -> float | None:
    return None if document.get(name) is None else _number(document, name)


def _object(document: dict[str, Any], name: str) -> dict[str, Any] | None:
    value = document.get(name)
    if value is None:
        return None
    if not isinstance(value, dict):
        raise ReportError(f"{name} is {value!r}, not an object")
    return value


def _provenance(entry: Any) -> Provenance | None:
    if entry is None:
        return None
    if not isinstance(entry, dict):
        raise ReportError(f"provenance is {entry!r}, not an object")
    program = _object(entry, "program") or {}
    checker = _object(entry, "checker") or {}
    machine = _object(entry, "machine") or {}
    desktop = _object(entry, "desktop")
    screen = _object(desktop, "screen") if desktop else None

    def text(source: dict[str, Any], name: str) -> str:
        return (_field(source, name, str, optional=True) or "") if name in source else ""

    def maybe(source: dict[str, Any], name: str, kind: type) -> Any:
        return _field(source, name, kind, optional=True) if name in source else None

    x_server = ""
    if desktop:
        release = maybe(desktop, "x_release", int)
        x_server = " ".join(part for part in (text(desktop, "x_vendor"), str(release or "")) if part)
    return Provenance(
        program_file=text(program, "file"), program_sha256=maybe(program, "sha256", str),
        build=maybe(program, "build", str), checker_version=text(checker, "version"),
        checker_sha256=maybe(checker, "sha256", str), processor=text(machine, "processor"),
        logical_cores=maybe(machine, "logical_cores", int), kernel=text(machine, "kernel"),
        os_release=text(machine, "os_release"), memory_mib=maybe(machine, "memory_mib", int),
        governor=maybe(machine, "governor", str), x_server=x_server,
        xwayland=maybe(desktop, "xwayland", bool) if desktop else None,
        screen=(f"{maybe(screen, 'width', int)}x{maybe(screen, 'height', int)}, depth {maybe(screen, 'depth', int)}"
                if screen else ""),
        window_manager=maybe(desktop, "window_manager", str) if desktop else None,
        compositing_manager=maybe(desktop, "compositing_manager", bool) if desktop else None)


def parse_report(document: Any) -> CheckerReport:
    if not isinstance(document, dict):
        raise ReportError("the report is not a JSON object")
    verdict = Verdict.from_text(_field(document, "verdict", str))
    if verdict is None:
        raise ReportError(f"unknown verdict {document['verdict']!r}")
    frames = _field(document, "frames_checked", list)
    return CheckerReport(
        verdict=verdict,
        verdict_line=_field(document, "verdict_line", str),
        startup_line=_field(document, "startup_line", str, optional=True),
        result_line=_field(document, "result_line", str, optional=True),
        frame_count=_field(document, "frame_count", int, optional=True),
        program_exit_status=_field(document, "program_exit_status", int, optional=True),
        allowance=_field(document, "allowance", str),
        # null when the checker never learnt the screen's depth (the program did not get that far).
        screen_quantisation=_field(document, "screen_quantisation", str, optional=True) or "",
        frames_checked=tuple(frame_check(entry) for entry in frames),
        torn_reads=_field(document, "torn_reads", int),
        count_check=_field(document, "count_check", str) if "count_check" in document else "not_confirmed",
        presents_seen=_field(document, "presents_seen", int, optional=True) if "presents_seen" in document else None,
        # Both absent from the reports of checkers that measured no frame times.
        frame_times=_frame_times(document.get("frame_times")),
        frame_times_not_measured=(_field(document, "frame_times_not_measured", str, optional=True) or ""
                                  if "frame_times_not_measured" in document else ""),
        # Absent from the reports of checkers that measured no work a present and named no provenance.
        work_check=_field(document, "work_check", str) if "work_check" in document else "not_measured",
        work_ms_per_present=_optional_number(document, "work_ms_per_present"),
        work_floor_ms=_optional_number(document, "work_floor_ms"),
        work_ratio=_optional_number(document, "work_ratio"),
        judged_reads=_field(document, "judged_reads", int, optional=True) if "judged_reads" in document else None,
        provenance=_provenance(document.get("provenance")),
    )


def read_report(path: Path) -> CheckerReport:
    try:
        text = path.read_text(encoding="utf-8")
    except OSError as error:
        raise ReportError(f"cannot read {path}: {error.strerror}") from error
    except UnicodeDecodeError as error:
        raise ReportError(f"{path} is not UTF-8 text (byte {error.start})") from error
    try:
        document = json.loads(text)
    except json.JSONDecodeError as error:
        raise ReportError(f"{path} is not JSON: {error}") from error
    return parse_report(document)
