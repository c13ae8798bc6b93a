"""velmora as an installed program: the Debian package that tools/build_deb.sh makes from this
source tree (its contents, declared dependencies, manual pages, lintian, and its programs run
from a scratch extraction on the tests' X server), and `cmake --install` into a scratch prefix
with the velmora-compare launcher finding that prefix. Nothing is installed into the system."""

import json
import os
import platform
import re
import shutil
import subprocess
import sys
import time
import unittest
from pathlib import Path

SOURCE = Path(__file__).resolve().parent.parent
SCRATCH = Path(os.environ.get("VELMORA_PACKAGE_SCRATCH", "/tmp/velmora-package-test"))
BUILD_DIR = Path(os.environ.get("VELMORA_BUILD_DIR", SOURCE / "build" / "gcc"))

# The AVX builds exist only where the processor family has AVX.
BUILDS = ["velmora", "velmora-single"] + (
    ["velmora-avx", "velmora-single-avx"] if platform.machine() in ("x86_64", "amd64") else [])
PROGRAMS = BUILDS + ["velmora-check", "velmora-compare"]
MANUAL_PAGES = ["velmora.1", "velmora-check.1", "velmora-compare.1"]
# Where an installed velmora may put files; anything else (a build folder's leftovers) is a fault.
ALLOWED_FOLDERS = ("usr/bin/", "usr/share/man/man1/", "usr/share/doc/velmora/", "usr/share/velmora/",
                   "usr/libexec/velmora/")
BUILD_FOLDER_NAMES = ("CMakeCache.txt", "CMakeFiles", "cmake_install.cmake", "Makefile", "CTestTestfile.cmake",
                      "__pycache__", "compile_commands.json")


def x_display() -> str:
    state = os.environ.get("VELMORA_TEST_X_STATE")
    if not state:
        raise AssertionError("VELMORA_TEST_X_STATE is not set (run through ctest)")
    return (Path(state) / "display").read_text().strip()


def run(*command, **options) -> subprocess.CompletedProcess:
    return subprocess.run([str(word) for word in command], capture_output=True, text=True, check=False,
                          stdin=subprocess.DEVNULL, **options)


def render_manual_page(page: Path) -> subprocess.CompletedProcess:
    return run("man", "--warnings", "-l", page, env={**os.environ, "MANWIDTH": "80", "LC_ALL": "C.UTF-8"})


class DebianPackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out = SCRATCH / "deb"
        cls.root = SCRATCH / "root"
        shutil.rmtree(cls.root, ignore_errors=True)
        started = time.monotonic()
        built = run("bash", SOURCE / "tools" / "build_deb.sh", cls.out)
        print(f"tools/build_deb.sh took {time.monotonic() - started:.0f} s", file=sys.stderr)
        if built.returncode != 0:
            raise AssertionError(f"tools/build_deb.sh failed ({built.returncode}):\n{built.stdout[-4000:]}\n"
                                 f"{built.stderr[-4000:]}")
        cls.deb = Path(built.stdout.strip().splitlines()[-1])
        cls.paths = [line.removeprefix("./") for line in
                     run("sh", "-c", 'dpkg-deb --fsys-tarfile "$1" | tar -t', "-", cls.deb).stdout.splitlines()]
        extracted = run("dpkg-deb", "-x", cls.deb, cls.root)
        if extracted.returncode != 0:
            raise AssertionError("dpkg-deb -x failed: " + extracted.stderr)

    def field(self, name: str) -> str:
        return run("dpkg-deb", "-f", self.deb, name).stdout.strip()

    def test_holds_the_programs_their_manual_pages_and_the_documents(self):
        for program in PROGRAMS:
            with self.subTest(program=program):
                path = self.root / "usr" / "bin" / program
                self.assertTrue(path.is_file() and os.access(path, os.X_OK), f"{path} missing or not executable")
                page = self.root / "usr" / "share" / "man" / "man1" / f"{program}.1.gz"
                self.assertTrue(page.exists(), f"no manual page {page} (or a dangling link)")
        extra_builds = sorted({p.name for p in (self.root / "usr" / "bin").iterdir()} - set(PROGRAMS))
        self.assertEqual(extra_builds, [], "programs nobody expects")
        for document in ("copyright", "changelog.gz", "README.md"):
            with self.subTest(document=document):
                self.assertTrue((self.root / "usr" / "share" / "doc" / "velmora" / document).is_file())
        for page in sorted((SOURCE / "docs").glob("*.md")):
            with self.subTest(page=page.name):
                # Uncompressed, so that the README's links to the pages, and theirs to each other, hold.
                installed = self.root / "usr" / "share" / "doc" / "velmora" / "docs" / page.name
                self.assertTrue(installed.is_file())
        runner = self.root / "usr" / "share" / "velmora" / "python"
        self.assertTrue((runner / "velmora_compare.py").is_file() or (runner / "velmora_compare").is_dir())
        for helper in ("with_display.sh", "x_server.sh"):
            self.assertTrue(os.access(self.root / "usr" / "libexec" / "velmora" / helper, os.X_OK), helper)

    def test_nothing_from_a_build_folder(self):
        for path in self.paths:
            if path.endswith("/") or path in ("", "usr/", "usr/share/", "usr/share/man/", "usr/share/doc/",
                                              "usr/libexec/", "usr/share/velmora/"):
                continue
            with self.subTest(path=path):
                self.assertTrue(path.startswith(ALLOWED_FOLDERS), "outside the installed layout")
                parts = Path(path).parts
                self.assertFalse(set(parts) & set(BUILD_FOLDER_NAMES), "a build folder's file")
                self.assertFalse(path.endswith((".o", ".a", ".pyc", ".in")), "a build product or template")
        # No file may name the folders it was built in: the package's copy of the source (with
        # its build folder obj-*), or this source tree.
        leaked = run("grep", "-r", "-l", "-a", "-F", "-e", str(self.out / "velmora"), "-e", str(SOURCE),
                     "-e", "/obj-", self.root)
        self.assertEqual(leaked.stdout, "", "files that name a build path")

    def test_declares_what_the_programs_link_and_recommends_python(self):
        self.assertEqual(self.field("Architecture"), run("dpkg", "--print-architecture").stdout.strip())
        depends = {entry.split()[0] for entry in self.field("Depends").split(", ")}
        # Every shared library a program needs must come from a declared package; which package
        # holds a library is asked of this machine's dpkg database.
        for program in BUILDS + ["velmora-check"]:
            needed = [line.split("[")[1].rstrip("]") for line in
                      run("readelf", "-d", self.root / "usr" / "bin" / program).stdout.splitlines()
                      if "(NEEDED)" in line]
            self.assertIn("libX11.so.6", needed, program)
            for library in needed:
                with self.subTest(program=program, library=library):
                    owners = run("dpkg", "-S", f"*/{library}").stdout.splitlines()
                    packages = {owner.split(":")[0] for owner in owners if not owner.startswith("diversion")}
                    self.assertTrue(packages & depends, f"{library} ({packages}) not in Depends {depends}")
        self.assertTrue({"libx11-6", "libxext6"} <= depends, depends)
        recommends = {entry.split()[0] for entry in self.field("Recommends").split(", ")}
        self.assertTrue({"python3", "python3-matplotlib"} <= recommends, recommends)
        self.assertNotIn("python3", depends)

    def test_manual_pages_render_without_warnings(self):
        pages = sorted((self.root / "usr" / "share" / "man" / "man1").iterdir())
        self.assertEqual(len(pages), len(PROGRAMS))
        for page in pages:
            with self.subTest(page=page.name):
                shown = render_manual_page(page)
                self.assertEqual((shown.returncode, shown.stderr), (0, ""))
                for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "EXAMPLES", "SEE ALSO"):
                    self.assertIn(f"\n{section}\n", shown.stdout)
                self.assertIn("README", shown.stdout)

    def test_extracted_checker_finds_the_extracted_velmora_valid(self):
        display = x_display()
        bin_dir = self.root / "usr" / "bin"
        checked = run(bin_dir / "velmora-check", "--run", bin_dir / "velmora", env={**os.environ, "DISPLAY": display},
                      timeout=120, cwd=SCRATCH)
        lines = checked.stdout.splitlines()
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        self.assertTrue(lines[0].startswith("velmora: double precision"), lines)
        self.assertTrue(any(line.startswith("picture valid:") for line in lines), lines)

    def test_extracted_runner_starts_without_the_source_tree(self):
        shown = run(self.root / "usr" / "bin" / "velmora-compare", "--help", cwd=SCRATCH, timeout=60)
        self.assertEqual(shown.returncode, 0, shown.stderr)
        self.assertIn("usage: velmora-compare", shown.stdout)

    def test_extracted_runner_compares_with_the_extracted_builds_and_checker(self):
        bin_dir = self.root / "usr" / "bin"
        # The runner reads the checker's --report: a checker without it is a broken package.
        usage = run(bin_dir / "velmora-check", "--no-such-option").stderr
        self.assertIn("--report", usage, "the packaged velmora-check writes no --report, which the runner reads")
        display = x_display()
        results = SCRATCH / "compare"
        shutil.rmtree(results, ignore_errors=True)
        compared = run(bin_dir / "velmora-compare", "--rounds", "1", "--builds", "velmora", "--out", results,
                       cwd=SCRATCH, env={**os.environ, "DISPLAY": display}, timeout=180)
        self.assertEqual(compared.returncode, 0, compared.stdout + compared.stderr)
        runs = json.loads((results / "runs.json").read_text())["runs"]
        self.assertEqual([(r["build"], r["verdict"]) for r in runs], [("velmora", "valid")], runs)
        self.assertGreater(runs[0]["frames"], 0)

    def test_lintian_finds_no_error(self):
        findings = (self.out / "lintian.txt").read_text().splitlines()
        if findings:
            print("lintian:\n" + "\n".join(findings), file=sys.stderr)
        self.assertEqual([line for line in findings if line.startswith("E:")], [])


class InstallPrefixTest(unittest.TestCase):
    """`cmake --install` of the tests' own build tree into a scratch prefix."""

    @classmethod
    def setUpClass(cls):
        cls.prefix = SCRATCH / "prefix"
        shutil.rmtree(cls.prefix, ignore_errors=True)
        installed = run("cmake", "--install", BUILD_DIR, "--prefix", cls.prefix)
        if installed.returncode != 0:
            raise AssertionError("cmake --install failed:\n" + installed.stdout + installed.stderr)

    def test_prefix_layout(self):
        for program in PROGRAMS:
            with self.subTest(program=program):
                self.assertTrue(os.access(self.prefix / "bin" / program, os.X_OK))
                page = self.prefix / "share" / "man" / "man1" / f"{program}.1"
                self.assertTrue(page.is_file(), page)
                self.assertEqual(render_manual_page(page).stderr, "")
        self.assertTrue((self.prefix / "share" / "doc" / "velmora" / "README.md").is_file())
        for helper in ("with_display.sh", "x_server.sh"):
            self.assertTrue(os.access(self.prefix / "libexec" / "velmora" / helper, os.X_OK), helper)

    def test_installed_documents_link_to_pages_that_are_installed(self):
        documents = self.prefix / "share" / "doc" / "velmora"
        pages = [documents / "README.md"] + sorted((documents / "docs").glob("*.md"))
        self.assertEqual([p.name for p in pages[1:]], sorted(p.name for p in (SOURCE / "docs").glob("*.md")))
        for page in pages:
            # Links between the documents; the manual pages are reached with man(1) once installed.
            for target in re.findall(r"\]\(([^)#:]+\.md)(?:#[^)]*)?\)", page.read_text()):
                with self.subTest(page=page.name, target=target):
                    self.assertTrue((page.parent / target).is_file())

    def moved_prefix(self, name: str) -> Path:
        """A copy of the installed prefix somewhere else: installed trees may be moved."""
        moved = SCRATCH / name / "opt"
        shutil.rmtree(moved.parent, ignore_errors=True)
        shutil.copytree(self.prefix, moved, symlinks=True)
        return moved

    def test_launcher_points_the_runner_at_its_own_prefix(self):
        # The prefix moved elsewhere after installation and reached through a symbolic link; the
        # runner replaced by a stub that reports what the launcher gave it; and a decoy runner in
        # the current folder, which must not be the one that runs.
        moved = self.moved_prefix("moved")
        python_dir = moved / "share" / "velmora" / "python"
        shutil.rmtree(python_dir)
        python_dir.mkdir()
        (python_dir / "velmora_compare.py").write_text(
            "import json, os, sys\n"
            "print(json.dumps({'bin': os.environ.get('VELMORA_BIN_DIR'),\n"
            "                  'helpers': os.environ.get('VELMORA_LIBEXEC_DIR'),\n"
            "                  'display': os.environ.get('DISPLAY'),\n"
            "                  'with_display': os.environ.get('VELMORA_WITH_DISPLAY'),\n"
            "                  'argv': sys.argv, 'module': __file__, 'main': __name__ == '__main__'}))\n")
        elsewhere = SCRATCH / "moved" / "elsewhere"
        elsewhere.mkdir()
        (elsewhere / "velmora_compare.py").write_text("raise SystemExit('the decoy ran')\n")
        (elsewhere / "vc").symlink_to(moved / "bin" / "velmora-compare")

        display = x_display()
        ran = run(elsewhere / "vc", "--rounds", "1", "a b", cwd=elsewhere, timeout=60,
                  env={**os.environ, "DISPLAY": display})
        self.assertEqual(ran.returncode, 0, ran.stderr)
        given = json.loads(ran.stdout)
        self.assertEqual((given["display"], given["with_display"]), (display, "current"))
        self.assertEqual(Path(given["bin"]), (moved / "bin").resolve())
        self.assertTrue(os.access(Path(given["bin"]) / "velmora-check", os.X_OK))
        self.assertTrue(os.access(Path(given["helpers"]) / "with_display.sh", os.X_OK), given["helpers"])
        self.assertEqual(Path(given["module"]).parent, python_dir.resolve())
        self.assertEqual(given["argv"], ["velmora-compare", "--rounds", "1", "a b"])
        self.assertTrue(given["main"])

    def test_runner_runs_the_prefix_builds_beside_the_prefix_checker(self):
        # The prefix's velmora-check replaced by one that records how it was called and answers
        # with a recorded report of a valid picture, without running anything.
        moved = self.moved_prefix("checked")
        checker = moved / "bin" / "velmora-check"
        checker.unlink()
        checker.write_text(
            "#!/bin/sh\n"
            f"printf '%s\\n' \"$*\" >>'{SCRATCH / 'checked' / 'calls'}'\n"
            "while [ \"$1\" != --report ]; do shift; done\n"
            f"cp '{SOURCE / 'tests' / 'compare_data' / 'valid_report.json'}' \"$2\"\n")
        checker.chmod(0o755)
        results = SCRATCH / "checked" / "results"
        compared = run(moved / "bin" / "velmora-compare", "--rounds", "1", "--out", results, cwd=SCRATCH / "checked",
                       env={**os.environ, "DISPLAY": x_display()}, timeout=120)
        self.assertEqual(compared.returncode, 0, compared.stdout + compared.stderr)
        calls = (SCRATCH / "checked" / "calls").read_text().splitlines()
        document = json.loads((results / "runs.json").read_text())
        with_avx = "avx" in Path("/proc/cpuinfo").read_text().split()
        expected = [b for b in BUILDS if with_avx or not b.endswith("-avx")]
        self.assertEqual(sorted(call.split(" --run ")[1] for call in calls),
                         sorted(str(moved.resolve() / "bin" / b) for b in expected))
        self.assertEqual(sorted(r["build"] for r in document["runs"]), sorted(expected))
        self.assertEqual(document["context"]["reference"], "velmora")


if __name__ == "__main__":
    unittest.main()
