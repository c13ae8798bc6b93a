"""Where the runs happen: the X display that tools/compare runs in (compare/with_display.sh
finds the current one or starts a private Xvfb with openbox); and, for Windows builds, one
private WINEPREFIX on it that is removed afterwards with no wineserver left running."""

import os
import shutil
import subprocess
import tempfile
from collections.abc import Iterator
from contextlib import contextmanager
from dataclasses import dataclass
from pathlib import Path

from .launch import environment_for


@dataclass(frozen=True)
class Display:
    name: str
    private: bool  # a private Xvfb: software presentation

    @property
    def description(self) -> str:
        return f"private Xvfb {self.name} (no display found)" if self.private else f"display {self.name}"


class NoDisplay(RuntimeError):
    """Started without the display that tools/compare provides."""


def current_display() -> Display:
    """The display tools/compare runs in: compare/with_display.sh gives the current one or a
    private Xvfb with openbox, and says which."""
    name = os.environ.get("DISPLAY", "")
    if not name:
        raise NoDisplay("no DISPLAY: run the comparison as tools/compare, which finds or starts one")
    return Display(name, private=os.environ.get("VELMORA_WITH_DISPLAY") == "private")


@contextmanager
def wine_prefix(display: str) -> Iterator[Path]:
    folder = Path(tempfile.mkdtemp(prefix="velmora-wine-"))
    prefix = folder / "prefix"
    environment = environment_for(display, prefix)
    try:
        # Made once before the timed runs, so no run pays for creating the prefix.
        subprocess.run(["wine", "wineboot", "--init"], env=environment, capture_output=True, timeout=180,
                       check=False, stdin=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=environment, timeout=180, check=False)
        yield prefix
    finally:
        subprocess.run(["wineserver", "-k"], env=environment, capture_output=True, check=False)
        subprocess.run(["wineserver", "-w"], env=environment, capture_output=True, timeout=60, check=False)
        shutil.rmtree(folder, ignore_errors=True)
