"""Where the runs happen: the current X display when it answers, else one private Xvfb with
openbox for the whole comparison; and, for Windows builds, one private WINEPREFIX in it that
is removed afterwards with no wineserver left running."""

import os
import shutil
import subprocess
import tempfile
from collections.abc import Iterator
from contextlib import contextmanager
from dataclasses import dataclass
from pathlib import Path

from .context import ROOT
from .launch import environment_for

X_SERVER_SCRIPT = ROOT / "tests" / "x_server.sh"


@dataclass(frozen=True)
class Display:
    name: str
    private: bool  # a private Xvfb: software presentation

    @property
    def description(self) -> str:
        return f"private Xvfb {self.name} (no display found)" if self.private else f"display {self.name}"


def display_works(name: str) -> bool:
    if not name:
        return False
    try:
        return subprocess.run(["xdpyinfo"], env={**os.environ, "DISPLAY": name}, capture_output=True,
                              check=False).returncode == 0
    except OSError:
        return False


@contextmanager
def display_session() -> Iterator[Display]:
    current = os.environ.get("DISPLAY", "")
    if display_works(current):
        yield Display(current, private=False)
        return
    state = Path(tempfile.mkdtemp(prefix="velmora-compare-"))
    try:
        subprocess.run(["bash", str(X_SERVER_SCRIPT), "start", str(state)], check=True)
        yield Display((state / "display").read_text().strip(), private=True)
    finally:
        subprocess.run(["bash", str(X_SERVER_SCRIPT), "stop", str(state)], check=False)
        shutil.rmtree(state, ignore_errors=True)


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
