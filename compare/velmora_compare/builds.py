"""Which builds a comparison runs: the project's Linux builds (by the machine's instruction
set), the eight Windows builds from the build folders or the zip, and builds of one's own;
each with how it is launched. Builds what is missing with the project's scripts. Installed
(VELMORA_BIN_DIR set by the velmora-compare launcher), the builds and velmora-check are those
of that bin folder, named by program alone, and nothing is built."""

import os
import shutil
import subprocess
import zipfile
from collections.abc import Sequence
from pathlib import Path

from .context import ROOT
from .launch import Build, Launcher, LaunchError, launcher_for, machine

COMPILERS = ("gcc", "clang")
WINDOWS_COMPILERS = ("windows-gcc", "windows-clang")
X86_64_PROGRAMS = ("velmora", "velmora-single", "velmora-avx", "velmora-single-avx")
AARCH64_PROGRAMS = ("velmora", "velmora-single")
WINDOWS_PROGRAMS = X86_64_PROGRAMS
REFERENCE = "gcc/velmora"


class BuildSelectionError(ValueError):
    """A build that does not exist or cannot run here."""


def installed_bin_dir() -> Path | None:
    given = os.environ.get("VELMORA_BIN_DIR")
    return Path(given) if given else None


def reference_build() -> str:
    return "velmora" if installed_bin_dir() else REFERENCE


def programs_for(this_machine: str) -> tuple[str, ...]:
    return AARCH64_PROGRAMS if this_machine == "aarch64" else X86_64_PROGRAMS


def project_build_names(this_machine: str) -> list[str]:
    installed = installed_bin_dir()
    if installed:
        return [p for p in programs_for(this_machine) if (installed / p).is_file()]
    return [f"{c}/{p}" for c in COMPILERS for p in programs_for(this_machine)]


def project_builds(names: Sequence[str], root: Path = ROOT) -> list[Build]:
    programs = programs_for(machine())
    installed = installed_bin_dir()
    if installed:
        present = project_build_names(machine())
        for name in names:
            if name not in present:
                raise BuildSelectionError(f"unknown build {name!r}: {installed} holds {', '.join(present)}")
        return [Build(name, "installed", name, installed / name, Launcher.NATIVE) for name in names]
    builds = []
    for name in names:
        compiler, _, program = name.partition("/")
        if compiler not in COMPILERS or program not in programs:
            raise BuildSelectionError(f"unknown build {name!r}: use COMPILER/PROGRAM with {COMPILERS} and {programs}")
        builds.append(Build(name, compiler, program, root / "build" / compiler / program, Launcher.NATIVE))
    return builds


COMPILER_COMMANDS = {"gcc": "g++", "clang": "clang++"}
COMPILER_PACKAGES = {"gcc": "g++", "clang": "clang"}


def build_missing(builds: Sequence[Build], checker: Path, root: Path = ROOT) -> None:
    """Builds the programs that are missing, and the default checker, with the project's presets;
    a build folder made here gets no tests or benchmarks (what tools/run.sh installs builds the
    programs, not those), and one that exists is built as it was configured."""
    if installed_bin_dir():
        return
    targets: dict[str, list[str]] = {}
    for build in builds:
        if build.compiler in COMPILERS and not build.path.exists():
            targets.setdefault(build.compiler, []).append(build.program)
    if not checker.exists() and checker == default_checker(root):
        targets.setdefault("gcc", []).append("velmora-check")
    missing = sorted(COMPILER_PACKAGES[c] for c in targets if shutil.which(COMPILER_COMMANDS[c]) is None)
    if missing:
        raise BuildSelectionError(f"the {' and '.join(sorted(targets))} builds need {', '.join(missing)} "
                                  f"(apt install {' '.join(missing)}), or choose others with --builds")
    for preset, programs in sorted(targets.items()):
        print(f"building: {preset} {' '.join(programs)}", flush=True)
        if not (root / "build" / preset / "CMakeCache.txt").exists():
            subprocess.run(["cmake", "--preset", preset, "-DVELMORA_BUILD_TESTS=OFF", "-DVELMORA_BUILD_BENCHMARKS=OFF"],
                           check=True, cwd=root, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", "--preset", preset, "--target", *programs], check=True, cwd=root,
                       stdout=subprocess.DEVNULL)


def default_checker(root: Path = ROOT) -> Path:
    installed = installed_bin_dir()
    return installed / "velmora-check" if installed else root / "build" / "gcc" / "velmora-check"


def windows_builds_from_folders(root: Path = ROOT) -> list[Build]:
    """build/windows-gcc and build/windows-clang, made by tools/package_windows.sh when missing."""
    paths = {(c, p): root / "build" / c / f"{p}.exe" for c in WINDOWS_COMPILERS for p in WINDOWS_PROGRAMS}
    if not all(path.exists() for path in paths.values()):
        print("building: the Windows executables (tools/package_windows.sh)", flush=True)
        subprocess.run(["bash", str(root / "tools/package_windows.sh"), str(root / "build" / "velmora-windows.zip")],
                       check=True, stdout=subprocess.DEVNULL)
    return [Build(f"{c}/{p}", c, p, path, Launcher.WINE) for (c, p), path in paths.items()]


def windows_builds_from_zip(archive: Path, into: Path) -> list[Build]:
    """The zip that tools/package_windows.sh writes: velmora/gcc/*.exe and velmora/clang/*.exe."""
    try:
        with zipfile.ZipFile(archive) as source:
            source.extractall(into)
    except (OSError, zipfile.BadZipFile) as error:
        raise BuildSelectionError(f"--windows {archive}: {error}") from error
    builds = []
    for compiler in WINDOWS_COMPILERS:
        for program in WINDOWS_PROGRAMS:
            path = into / "velmora" / compiler.removeprefix("windows-") / f"{program}.exe"
            if not path.is_file():
                raise BuildSelectionError(f"--windows {archive}: no {path.relative_to(into)} in it")
            builds.append(Build(f"{compiler}/{program}", compiler, program, path, Launcher.WINE))
    return builds


def without_home(given: str) -> str:
    """The path as given, with the home folder written "~": a results file names no user."""
    home = os.path.expanduser("~")
    absolute = os.path.abspath(given)
    if home not in ("", "/") and (absolute == home or absolute.startswith(home + os.sep)):
        return "~" + absolute[len(home):]
    return given


def own_build(given: str) -> Build:
    path = Path(given).resolve()
    if not path.is_file():
        raise BuildSelectionError(f"--binary {given}: not a file")
    try:
        launcher = launcher_for(path)
    except LaunchError as error:
        raise BuildSelectionError(f"--binary {error}") from error
    return Build(without_home(given), "own", path.name, path, launcher)


def without_avx(builds: Sequence[Build]) -> tuple[list[Build], list[Build]]:
    """(kept, skipped): the project's AVX builds leave on a processor without AVX."""
    skipped = [b for b in builds if b.compiler != "own" and b.program.endswith("-avx")]
    return [b for b in builds if b not in skipped], skipped
