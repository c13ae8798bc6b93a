"""How a build is started beside velmora-check: natively, an aarch64 ELF under qemu-user on
another machine, a Windows PE under wine with the checker's options for a Windows C library.
Decided by the executable's header, never by its name; runs one build and reads its report."""

import enum
import os
import platform
import signal
import subprocess
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path

from .checker_report import ReportError, read_report
from .presentmon import PresentMonError, read_frame_times
from .runs import Run, fill_from_report, last_line

CROSS_LIBRARIES = Path("/usr/aarch64-linux-gnu")  # the C library alone (libc6-arm64-cross)
ELF_MACHINES = {62: "x86_64", 183: "aarch64"}
PE_MACHINES = {0x8664: "x86_64", 0xAA64: "aarch64"}
NATIVE_TIMEOUT_S = 60
EMULATED_TIMEOUT_S = 150  # wine's start and qemu's translation add seconds before the ten
GRACE_S = 5  # for the checker to end its program after SIGTERM


def aarch64_sysroot() -> Path:
    """Where qemu-user finds an ARM build's libraries: $VELMORA_AARCH64_SYSROOT, else the
    sysroot that tools/aarch64_sysroot.sh unpacks (Xlib and the rest), else the cross C
    library alone."""
    chosen = os.environ.get("VELMORA_AARCH64_SYSROOT")
    if chosen:
        return Path(chosen)
    unpacked = Path(__file__).resolve().parent.parent.parent / "build" / "aarch64-sysroot"
    return unpacked if unpacked.is_dir() else CROSS_LIBRARIES


class Launcher(enum.Enum):
    NATIVE = "native"
    QEMU_AARCH64 = "qemu-aarch64"
    WINE = "wine"


class LaunchError(ValueError):
    """The file is not an executable this machine can run beside the checker."""


def machine() -> str:
    name = platform.machine()
    return {"amd64": "x86_64", "arm64": "aarch64"}.get(name.lower(), name)


def executable_machine(path: Path) -> tuple[str, str]:
    """("ELF" or "PE", its machine) from the file's header."""
    try:
        with path.open("rb") as source:
            head = source.read(64)
            if head[:4] == b"\x7fELF" and len(head) >= 20:
                little = head[5] == 1
                code = int.from_bytes(head[18:20], "little" if little else "big")
                name = ELF_MACHINES.get(code, f"ELF machine {code}")
                return "ELF", name if little else name + " (big-endian)"
            if head[:2] == b"MZ" and len(head) >= 64:
                source.seek(int.from_bytes(head[0x3C:0x40], "little"))
                pe = source.read(6)
                if pe[:4] == b"PE\0\0":
                    code = int.from_bytes(pe[4:6], "little")
                    return "PE", PE_MACHINES.get(code, f"PE machine {code:#x}")
    except OSError as error:
        raise LaunchError(f"{path}: {error.strerror}") from error
    raise LaunchError(f"{path}: neither an ELF nor a Windows (PE) executable")


def launcher_for(path: Path, this_machine: str | None = None) -> Launcher:
    here = this_machine or machine()
    kind, target = executable_machine(path)
    if kind == "PE":
        if target != "x86_64":
            raise LaunchError(f"{path}: a Windows executable for {target}; wine here runs x86-64 ones")
        return Launcher.WINE
    if target == here:
        return Launcher.NATIVE
    if target == "aarch64":
        return Launcher.QEMU_AARCH64
    raise LaunchError(f"{path}: an executable for {target}, which this {here} machine cannot run")


@dataclass(frozen=True)
class Build:
    name: str
    compiler: str
    program: str
    path: Path
    launcher: Launcher

    def command(self) -> list[str]:
        """The program's command line as the checker's --run takes it."""
        if self.launcher is Launcher.QEMU_AARCH64:
            return ["qemu-aarch64", "-L", str(aarch64_sysroot()), str(self.path)]
        if self.launcher is Launcher.WINE:
            return ["wine", str(self.path)]
        return [str(self.path)]

    def checker_options(self) -> list[str]:
        # msvcrt's rand() draws another sequence than glibc's, and its sinf may differ from
        # glibc's by one unit in the last place, so one palette step is allowed there.
        return ["--rand", "msvcrt", "--foreign-sinf"] if self.launcher is Launcher.WINE else []

    @property
    def timeout_s(self) -> int:
        return NATIVE_TIMEOUT_S if self.launcher is Launcher.NATIVE else EMULATED_TIMEOUT_S


def end_group(process: "subprocess.Popen[str]") -> None:
    """Ends the checker's process group (the checker and what it started, velmora among them):
    SIGTERM first, so that the checker can end its program and remove what it made, then
    SIGKILL to whatever is left. A second Ctrl-C waits until the group is gone."""
    held = signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT})
    try:
        for sent in (signal.SIGTERM, signal.SIGKILL):
            try:
                os.killpg(process.pid, sent)
            except ProcessLookupError:
                return
            try:
                process.wait(timeout=GRACE_S)
            except subprocess.TimeoutExpired:
                pass
        process.wait()
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, held)


def run_beside_checker(checker: Path, build: Build, round_number: int, environment: dict[str, str]) -> Run:
    run = Run(build=build.name, compiler=build.compiler, program=build.program, round=round_number,
              exit_status=None, frames=None)
    with tempfile.TemporaryDirectory(prefix="velmora-report-") as folder:
        report_path = Path(folder) / "report.json"
        frames_path = Path(folder) / "frames.csv"
        command = [str(checker), *build.checker_options(), "--report", str(report_path), "--frames", str(frames_path),
                   "--run", *build.command()]
        started = time.monotonic()
        # In a session of its own, so that a timeout or Ctrl-C ends the checker's whole group, and
        # a Ctrl-C at the terminal reaches the runner alone. Output that is not UTF-8 is kept with
        # replacement characters: it is only ever shown.
        try:
            process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                       stdin=subprocess.DEVNULL, env=environment, start_new_session=True,
                                       encoding="utf-8", errors="replace")
        except OSError as error:
            run.error = f"cannot start velmora-check {checker}: {error.strerror}"
            return run
        with process:
            try:
                _, stderr = process.communicate(timeout=build.timeout_s)
            except subprocess.TimeoutExpired:
                end_group(process)
                run.error = f"did not finish in {build.timeout_s} s: velmora-check and its program were ended"
                run.seconds = round(time.monotonic() - started, 2)
                return run
            except BaseException:
                end_group(process)
                raise
            # Whatever the program left behind in the checker's group goes with it.
            end_group(process)
        run.seconds = round(time.monotonic() - started, 2)
        run.exit_status = process.returncode
        if process.returncode < 0:
            run.error = f"velmora-check ended by signal {-process.returncode}"
            return run
        try:
            report = read_report(report_path)
        except ReportError as error:
            reason = last_line(stderr) or str(error)
            run.error = f"no report from velmora-check (exit status {process.returncode}): {reason}"
            return run
        fill_from_report(run, report, stderr)
        if report.frame_times is not None:
            try:
                run.frame_times_ms = read_frame_times(frames_path)
            except PresentMonError as error:
                run.frame_times_not_measured = str(error)
    return run


def environment_for(display: str, wine_prefix: Path | None) -> dict[str, str]:
    environment = {**os.environ, "DISPLAY": display}
    if wine_prefix is not None:
        # A crash must end the program, not open winedbg's dialog; and no prompt to install
        # .NET or a browser engine into the new prefix.
        environment.update({"WINEPREFIX": str(wine_prefix), "WINEDEBUG": "-all",
                            "WINEDLLOVERRIDES": "winedbg.exe=d;mscoree,mshtml="})
    return environment
