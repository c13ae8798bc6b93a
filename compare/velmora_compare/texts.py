"""The lines velmora prints, read in one place: the result line, whose prefix is taken from the
program's own core/texts.hpp, and the start-up line (precision, instruction set, compiler,
flags, presentation path). Nothing else in the package matches velmora's texts."""

import enum
import re
from dataclasses import dataclass
from pathlib import Path

PROGRAM_TEXTS = Path(__file__).resolve().parent.parent.parent / "core" / "texts.hpp"


def program_text(name: str, header: Path = PROGRAM_TEXTS) -> str:
    """The string constant `name` of the program's texts header."""
    match = re.search(r"\b" + re.escape(name) + r'\s*=\s*"((?:[^"\\]|\\.)*)"', header.read_text())
    if not match:
        raise LookupError(f"{header} defines no text {name}")
    return match.group(1)


RESULT_PREFIX = program_text("kResultPrefix")
# As core/texts.hpp's parse_result_caption: the prefix, then 1 to 18 digits and nothing else.
_RESULT_LINE = re.compile(re.escape(RESULT_PREFIX) + r"([0-9]{1,18})")

_STARTUP_LINE = re.compile(
    r"^velmora: (?P<precision>double|single) precision, (?P<isa>[^,;]+), (?P<compiler>[^;]*?)"
    r"(?:, flags (?P<flags>[^;]*))?; (?P<presentation>.*)$")
_X11_PATH = re.compile(r"presented by the X server (through shared memory|over the connection)"
                       r"(?: \(no shared memory: (MIT-SHM missing|attach refused))?")
_DIRECT3D = re.compile(r"^Direct3D 9 on (?P<adapter>.*?)(?= \(under wine |, back buffer |$)")
_UNDER_WINE = re.compile(r"\(under wine (?P<version>[^:)]+)")


class Presentation(enum.Enum):
    """How frames reach the screen, as the start-up line names it."""
    SHARED_MEMORY = "shared memory"
    CONNECTION_NO_MIT_SHM = "connection (MIT-SHM missing)"
    CONNECTION_ATTACH_REFUSED = "connection (attach refused)"
    DIRECT3D9 = "Direct3D 9"
    DIRECT3D9_UNDER_WINE = "Direct3D 9 under wine"
    UNKNOWN = "unknown"

    @property
    def over_connection(self) -> bool:
        return self in (Presentation.CONNECTION_NO_MIT_SHM, Presentation.CONNECTION_ATTACH_REFUSED)


@dataclass(frozen=True)
class StartupLine:
    text: str
    precision: str  # "double" or "single"
    instruction_set: str  # "x86-64 SSE2", "x86-64 AVX", "aarch64 NEON"
    compiler: str  # "gcc 12.2.0"
    flags: str
    presentation: Presentation
    adapter: str = ""  # Direct3D only: the adapter's name as the system gives it
    wine_version: str = ""  # Direct3D only: set when the program ran under wine


def result_count(line: str | None) -> int | None:
    """The frame count of a result line (or result caption), or None when the line is not
    exactly one."""
    match = _RESULT_LINE.fullmatch(line) if line is not None else None
    return int(match.group(1)) if match else None


def _presentation(text: str) -> tuple[Presentation, str, str]:
    x11 = _X11_PATH.search(text)
    if x11:
        if x11.group(1) == "through shared memory":
            return Presentation.SHARED_MEMORY, "", ""
        refused = x11.group(2) == "attach refused"
        return (Presentation.CONNECTION_ATTACH_REFUSED if refused else Presentation.CONNECTION_NO_MIT_SHM), "", ""
    direct3d = _DIRECT3D.match(text)
    if direct3d:
        wine = _UNDER_WINE.search(text)
        if wine:
            return Presentation.DIRECT3D9_UNDER_WINE, direct3d["adapter"], wine["version"]
        return Presentation.DIRECT3D9, direct3d["adapter"], ""
    return Presentation.UNKNOWN, "", ""


def parse_startup(line: str | None) -> StartupLine | None:
    """The fields of velmora's start-up line, or None when the line does not have its shape."""
    match = _STARTUP_LINE.match(line) if line is not None else None
    if not match or line is None:
        return None
    presentation, adapter, wine_version = _presentation(match["presentation"])
    return StartupLine(text=line, precision=match["precision"], instruction_set=match["isa"],
                       compiler=match["compiler"], flags=match["flags"] or "", presentation=presentation,
                       adapter=adapter, wine_version=wine_version)
