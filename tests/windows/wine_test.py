"""The Windows builds under wine, in a private Xvfb with openbox and a private WINEPREFIX that
is removed afterwards, with no wineserver left running: the core tests, the display contract
and the display tests cross-built, one run of every build beside velmora-check (the caption,
its timing, the window seen through Win32 from another program, a close request ignored, the
last frame against the model), the start-up line under wine, the C runtime's sinf in every
executable that draws a frame, the measuring programs, the manifests, the processor check of
the AVX builds, and the failures.

Environment: WINDOWS_BUILDS (the build folders, separated by ':'), VELMORA_CHECK, X_SERVER_SCRIPT.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from pathlib import Path
from xml.etree import ElementTree

sys.path.insert(0, str(Path(__file__).resolve().parent.parent.parent / "compare"))

from velmora_compare.texts import result_count  # noqa: E402

PROGRAMS = ("velmora", "velmora-single", "velmora-avx", "velmora-single-avx")
MEASURING = ("velmora-floor.exe", "bench/present_overhead.exe")
TEST_PROGRAMS = ("tests/core_tests.exe", "tests/windows_display_tests.exe", "tests/windows_display_contract_tests.exe")
# The functions that draw a frame or build the palette, by their mangled names, wherever the
# compiler did not inline them.
FRAME_CODE = re.compile(r"draw_plasma|render_plasma_frame|build_palette|run_benchmark|measure_interleaved_frames")
WITHOUT_COMMON_CONTROLS = "velmora-single-avx"
WS_BORDER, WS_DLGFRAME, WS_SYSMENU, WS_THICKFRAME = 0x00800000, 0x00400000, 0x00080000, 0x00040000
WS_MINIMIZEBOX, WS_MAXIMIZEBOX = 0x00020000, 0x00010000


class Wine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # A missing executable fails the cases that use it (each looks for its own), never
        # the whole suite quietly.
        cls.builds = [Path(p) for p in os.environ["WINDOWS_BUILDS"].split(":") if p]
        cls.checker = os.environ["VELMORA_CHECK"]
        cls.x_server = os.environ["X_SERVER_SCRIPT"]
        cls.work = Path(tempfile.mkdtemp(prefix="velmora-wine-"))
        cls.x_state = cls.work / "x"
        subprocess.run(["bash", cls.x_server, "start", str(cls.x_state)], check=True)
        cls.env = {**os.environ, "DISPLAY": (cls.x_state / "display").read_text().strip(),
                   "WINEPREFIX": str(cls.work / "prefix"), "WINEDEBUG": "-all",
                   # A crash must end the program, not open winedbg's dialog and hang; and no
                   # prompt to install .NET or a browser engine into the new prefix.
                   "WINEDLLOVERRIDES": "winedbg.exe=d;mscoree,mshtml="}
        subprocess.run(["wine", "wineboot", "--init"], env=cls.env, capture_output=True, timeout=120, check=False)
        subprocess.run(["wineserver", "-w"], env=cls.env, timeout=120, check=False)

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["wineserver", "-k"], env=cls.env, check=False, capture_output=True)
        subprocess.run(["wineserver", "-w"], env=cls.env, check=False, capture_output=True, timeout=60)
        subprocess.run(["bash", cls.x_server, "stop", str(cls.x_state)], check=False)
        shutil.rmtree(cls.work, ignore_errors=True)

    def wine(self, program, *arguments, env=None, timeout=120):
        self.assert_built(program)
        return subprocess.run(["wine", str(program), *arguments], env=env or self.env, capture_output=True,
                              text=True, timeout=timeout, check=False)

    def test_core_tests(self):
        done = self.wine(self.builds[0] / "tests" / "core_tests.exe", timeout=300)
        self.assertEqual(done.returncode, 0, done.stdout[-3000:] + done.stderr[-2000:])
        self.assertIn("[  PASSED  ]", done.stdout)

    def test_display(self):
        done = self.wine(self.builds[0] / "tests" / "windows_display_tests.exe")
        self.assertEqual(done.returncode, 0, done.stdout[-3000:] + done.stderr[-2000:])

    def test_display_contract(self):
        # One process a case: the clock's first reading must be the case's own.
        program = self.builds[0] / "tests" / "windows_display_contract_tests.exe"
        listed = self.wine(program, "--gtest_list_tests")
        cases = [line.strip() for line in listed.stdout.splitlines() if line.startswith("  ")]
        self.assertGreater(len(cases), 0, listed.stdout + listed.stderr)
        for case in cases:
            with self.subTest(case=case):
                done = self.wine(program, f"--gtest_filter=*.{case}")
                self.assertEqual(done.returncode, 0, done.stdout[-3000:] + done.stderr[-2000:])
                self.assertIn("[  PASSED  ] 1 test", done.stdout)

    def test_every_build_end_to_end(self):
        probe = self.builds[0] / "tests" / "window_probe.exe"
        for build in self.builds:
            for program in PROGRAMS:
                with self.subTest(build=build.name, program=program):
                    self.run_and_check(build / f"{program}.exe", probe)

    def assert_built(self, executable):
        self.assertTrue(Path(executable).is_file(),
                        f"{executable} is missing: run tools/build_all.sh windows-gcc windows-clang")

    def run_and_check(self, executable, probe):
        self.assert_built(executable)
        self.assert_built(probe)
        # The X server's times of the window manager's list of clients changing, from before
        # the start; the window's own once it exists.
        root_times = PropertyTimes(self.env)
        # velmora-check starts the program under wine and passes its lines through.
        process = subprocess.Popen([self.checker, "--rand", "msvcrt", "--foreign-sinf", "--run", "wine",
                                    str(executable)],
                                   env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        lines = []  # (seconds since start, line)
        started = time.monotonic()

        def read():
            for line in process.stdout:
                lines.append((time.monotonic() - started, line.rstrip("\n")))
        reader = threading.Thread(target=read)
        reader.start()
        while not lines and process.poll() is None and time.monotonic() - started < 60:
            time.sleep(0.05)
        window_times = PropertyTimes(self.env, window_named(self.env, "Plasma 10 seconds benchmark"))
        time.sleep(2)
        looked = self.wine(probe, timeout=60)  # the window from another program; sends WM_CLOSE
        try:
            process.wait(timeout=90)
        except subprocess.TimeoutExpired:
            process.kill()
        reader.join()
        time.sleep(0.5)  # for the window manager to take the window off its list
        root_times.stop()
        window_times.stop()
        stderr = process.stderr.read()
        process.stdout.close()
        process.stderr.close()
        text = "\n".join(line for _, line in lines)

        self.assertEqual(process.returncode, 0, text + stderr)
        self.assertEqual(len(lines), 4, text)
        self.assertRegex(lines[0][1], r"^velmora: (double|single) precision, x86-64 (SSE2|AVX), .*; Direct3D 9 on .*, "
                                      r"back buffer \S+.*, immediate presentation$")
        # wine's adapter name is a stand-in, and Xvfb has only software OpenGL under it.
        self.assertIn(f"(under wine {self.wine_version()}: the adapter name is wine's, the presentation runs in "
                      "software), back buffer", lines[0][1])
        self.assertGreater(result_count(lines[1][1]) or 0, 0, lines[1][1])
        # Exact but for pixels next to a half-integer, where the C runtime's sinf (one unit in
        # the last place from glibc's at a few arguments) may take the neighbouring index; the
        # checker counts those.
        self.assertRegex(lines[2][1], r"^picture valid: [0-9]+ frames checked \(the last: A=[0-9]+, B=[0-9]+\), "
                                      r"919601 pixels each, exact")
        # wine's presents reach the X server as any program's: the same frame times.
        self.assertRegex(lines[3][1], r"^frame times: median [0-9.]+ ms, 99th percentile [0-9.]+ ms, "
                                      r"1 % low [0-9]+ fps, longest [0-9.]+ ms, [0-9]+ longer than twice the median$")
        # By the X server's clock, which no delay of this observer moves: the window listed
        # (before it is mapped, so before the clock starts), the result caption, and the
        # window taken off the list after the two-second pause.
        listed = root_times.first("_NET_CLIENT_LIST")
        result = window_times.first("_NET_WM_NAME", "WM_NAME")
        self.assertIsNotNone(listed, root_times.lines)
        self.assertIsNotNone(result, window_times.lines)
        unlisted = root_times.first("_NET_CLIENT_LIST", after=result)
        self.assertIsNotNone(unlisted, root_times.lines)
        timed_ms, closing_ms = result - listed, unlisted - result
        self.assertGreater(timed_ms, 9900, text)
        self.assertLess(timed_ms, 12000, text)
        self.assertGreater(closing_ms, 1900, text)
        self.assertLess(closing_ms, 4000, text)
        print(f"{executable.parent.name}/{executable.name}: {lines[1][1]}, {lines[2][1]}, {lines[3][1]}; "
              f"listed to result caption {timed_ms} ms, result caption to unlisted {closing_ms} ms", flush=True)

        seen = dict(line.split(" ", 1) for line in looked.stdout.splitlines() if " " in line)
        self.assertEqual(seen.get("client"), "1280 720", looked.stdout + looked.stderr)
        x, y, width, height = (int(v) for v in seen["outer"].split())
        screen_width, screen_height = (int(v) for v in seen["screen"].split())
        self.assertEqual((x, y), ((screen_width - min(width, screen_width)) // 2,
                                  (screen_height - min(height, screen_height)) // 2))
        style = int(seen["style"], 16)
        self.assertEqual(style & (WS_BORDER | WS_DLGFRAME), WS_BORDER | WS_DLGFRAME, "title bar and thin frame")
        self.assertEqual(style & (WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX), 0, hex(style))
        self.assertEqual(seen.get("close"), "sent")

    def wine_version(self):
        # "wine-8.0 (Debian 8.0~repack-4)": the number is what wine's ntdll reports.
        done = subprocess.run(["wine", "--version"], env=self.env, capture_output=True, text=True, check=True)
        return re.match(r"wine-(\S+)", done.stdout).group(1)

    def test_sinf_is_the_c_runtime_dlls(self):
        for build in self.builds:
            shipped = [f"{program}.exe" for program in PROGRAMS] + list(MEASURING)
            for name in shipped + list(TEST_PROGRAMS):
                with self.subTest(build=build.name, program=name):
                    executable = build / name
                    imported = sinf_import_address(executable)
                    self.assertIsNotNone(imported, "sinf is not imported from msvcrt.dll")
                    functions = functions_of(subprocess.run(
                        ["x86_64-w64-mingw32-objdump", "-d", "--no-show-raw-insn", str(executable)],
                        capture_output=True, text=True, check=True).stdout)
                    # The sinf that the code calls is the import thunk: one jump through the
                    # import address table's entry for msvcrt.dll's sinf.
                    self.assertIn("sinf", functions)
                    thunk = functions["sinf"][0]
                    self.assertRegex(thunk, r"^jmp\s+\*")
                    self.assertEqual(int(thunk.split("#")[1].split()[0], 16), imported, thunk)
                    callers = {function for function, body in functions.items()
                               if any(re.match(r"^(call|jmp)\s+[0-9a-f]+ <sinf>$", i) for i in body)}
                    self.assertTrue(callers, "nothing calls sinf")
                    frame_code = callers | {function for function in functions if FRAME_CODE.search(function)}
                    self.assertEqual([f for f in sorted(frame_code) if uses_fsin(functions[f])], [])
                    if name in shipped:
                        # Not even somewhere else: mingw-w64's own x87 sine is not linked at all.
                        self.assertEqual([f for f, body in functions.items() if uses_fsin(body)], [])

    def test_measuring_programs(self):
        build = self.builds[0]
        floor = self.wine(build / "velmora-floor.exe", timeout=60)
        self.assertEqual(floor.returncode, 0, floor.stdout + floor.stderr)
        self.assertRegex(floor.stdout, r"(?m)^compute floor: double precision, x86-64 SSE2, .*\n"
                                       r"Compute floor 10 seconds - [1-9][0-9]*\n\Z")
        overhead = self.wine(build / "bench" / "present_overhead.exe", "3", timeout=60)
        self.assertEqual(overhead.returncode, 0, overhead.stdout + overhead.stderr)
        text = overhead.stdout
        self.assertRegex(text, r"^Direct3D 9 on .*, immediate presentation\n")
        counted = re.search(r"(?m)^rounds: ([0-9]+), display frames: ([0-9]+)$", text)
        self.assertIsNotNone(counted, text)
        self.assertGreaterEqual(int(counted.group(1)), 1)
        self.assertEqual(int(counted.group(2)), 20 * int(counted.group(1)), text)
        medians = re.search(r"(?m)^ms a frame, median \(min\.\.max of blocks\): display ([0-9.]+) .*"
                            r"plain memory ([0-9.]+) ", text)
        self.assertIsNotNone(medians, text)
        self.assertGreater(float(medians.group(1)), 0)
        self.assertGreater(float(medians.group(2)), 0)
        self.assertRegex(text, r"(?m)^ratio memory / display: [0-9.]+ of the medians; ")
        self.assertRegex(text, r"(?m)^present call: median [0-9.]+ ms, 90th percentile [0-9.]+ ms, max [0-9.]+ ms$")
        self.assertNotIn("X server", text)

    def test_manifests(self):
        import pefile
        for build in self.builds:
            for program in PROGRAMS:
                with self.subTest(build=build.name, program=program):
                    executable = pefile.PE(str(build / f"{program}.exe"))
                    manifest = manifest_of(executable)
                    self.assertIsNotNone(manifest, "no RT_MANIFEST resource")
                    root = ElementTree.fromstring(manifest)
                    levels = [e.get("level") for e in root.iter() if e.tag.endswith("requestedExecutionLevel")]
                    self.assertEqual(levels, ["asInvoker"])
                    self.assertFalse([e for e in root.iter() if e.tag.lower().endswith(("dpiaware", "dpiawareness"))])
                    common = [e for e in root.iter() if e.tag.endswith("assemblyIdentity")
                              and e.get("name") == "Microsoft.Windows.Common-Controls"]
                    if program == WITHOUT_COMMON_CONTROLS:
                        self.assertEqual(common, [])
                    else:
                        self.assertEqual([e.get("version") for e in common], ["6.0.0.0"])

    def test_nothing_before_the_avx_check_uses_avx(self):
        # wine cannot hide AVX from a program, so the code that runs before the check is read
        # instead: the C runtime's start-up, the static constructors and main.
        before_check = re.compile(r"^(main|mainCRTStartup|WinMainCRTStartup|__tmainCRTStartup|__main|"
                                  r"__do_global_ctors|_pei386_runtime_relocator|__cpu_indicator_init|"
                                  r"_GLOBAL__sub_I_.*|_ZN7velmora14report_failureEPKc)$")
        for build in self.builds:
            for program in ("velmora-avx", "velmora-single-avx"):
                with self.subTest(build=build.name, program=program):
                    listing = subprocess.run(["x86_64-w64-mingw32-objdump", "-d", "--no-show-raw-insn",
                                              str(build / f"{program}.exe")], capture_output=True, text=True,
                                             check=True).stdout
                    functions = functions_of(listing)
                    self.assertIn("main", functions)
                    self.assertTrue(any(uses_avx(body) for body in functions.values()),
                                    "the build uses no AVX at all")
                    offenders = [name for name, body in functions.items()
                                 if before_check.match(name) and uses_avx(body)]
                    self.assertEqual(offenders, [])

    def test_failures_stop_with_one_line_naming_the_call(self):
        executable = self.builds[0] / "velmora.exe"
        without_d3d9 = {**self.env, "WINEDLLOVERRIDES": "d3d9=d;" + self.env["WINEDLLOVERRIDES"]}
        done = self.wine(executable, env=without_d3d9, timeout=60)
        self.assertEqual(done.returncode, 1)
        self.assertRegex(done.stderr, r"^velmora: LoadLibrary\(d3d9\.dll\) failed: error 126 [^\n]*\n$")
        self.assertNotIn("Plasma 10 seconds benchmark - ", done.stdout)

    def test_zz_eight_bit_screen(self):
        # Last: wine's session is tied to one display, so it is ended and begun on another.
        subprocess.run(["wineserver", "-k"], env=self.env, check=False, capture_output=True)
        subprocess.run(["wineserver", "-w"], env=self.env, check=False, capture_output=True, timeout=60)
        state = self.work / "x8"
        subprocess.run(["bash", self.x_server, "start", str(state), "8", "none"], check=True)
        try:
            env = {**self.env, "DISPLAY": (state / "display").read_text().strip()}
            done = self.wine(self.builds[0] / "velmora.exe", env=env, timeout=60)
            self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
            self.assertRegex(done.stderr, r"^velmora: Direct3DCreate9 failed[^\n]*\n$")
        finally:
            subprocess.run(["wineserver", "-k"], env=self.env, check=False, capture_output=True)
            subprocess.run(["wineserver", "-w"], env=self.env, check=False, capture_output=True, timeout=60)
            subprocess.run(["bash", self.x_server, "stop", str(state)], check=False)


class PropertyTimes:
    """Property changes of one window (the root when none is named) with the X server's times,
    as xev reports them."""

    EVENT = re.compile(r"atom 0x[0-9a-f]+ \((\S+)\), time ([0-9]+),")

    def __init__(self, env, window=None):
        self.lines = []
        self.process = subprocess.Popen(["stdbuf", "-oL", "xev", "-event", "property",
                                         *(["-id", window] if window else ["-root"])],
                                        env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.reader = threading.Thread(target=lambda: self.lines.extend(self.process.stdout))
        self.reader.start()
        time.sleep(0.2)  # xev has selected the events before anything it should see happens

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        self.reader.join()
        self.process.stdout.close()

    def first(self, *atoms, after=None):
        """The time of the first change of one of `atoms`, later than `after` when given."""
        for line in self.lines:
            match = self.EVENT.search(line)
            if match and match.group(1) in atoms and (after is None or int(match.group(2)) > after):
                return int(match.group(2))
        return None


def window_named(env, name):
    """The X id of the window of that name, for xev."""
    shown = subprocess.run(["xwininfo", "-name", name], env=env, capture_output=True, text=True, timeout=30,
                           check=False)
    found = re.search(r"Window id: (0x[0-9a-f]+)", shown.stdout)
    return found.group(1) if found else "0x0"


def manifest_of(executable):
    import pefile
    resources = getattr(executable, "DIRECTORY_ENTRY_RESOURCE", None)
    for kind in resources.entries if resources else []:
        if kind.id != pefile.RESOURCE_TYPE["RT_MANIFEST"]:
            continue
        for name in kind.directory.entries:
            for language in name.directory.entries:
                data = language.data.struct
                return executable.get_data(data.OffsetToData, data.Size)
    return None


def functions_of(listing):
    functions, name = {}, None
    for line in listing.splitlines():
        match = re.match(r"^[0-9a-f]+ <([^>]+)>:$", line)
        if match:
            name = match.group(1)
            functions[name] = []
        elif name and "\t" in line:
            functions[name].append(line.split("\t", 1)[1].strip())
    return functions


def sinf_import_address(path):
    # Where the import address table holds msvcrt.dll's sinf, or None.
    import pefile
    executable = pefile.PE(str(path), fast_load=True)
    executable.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]])
    for entry in getattr(executable, "DIRECTORY_ENTRY_IMPORT", []):
        if entry.dll.decode().lower() != "msvcrt.dll":
            continue
        for symbol in entry.imports:
            if symbol.name == b"sinf":
                return symbol.address
    return None


def uses_fsin(body):
    return any(re.match(r"^f(sin|cos|sincos)\b", instruction) for instruction in body)


def uses_avx(body):
    # VEX-encoded instructions: mnemonics beginning with v (but verr/verw), or ymm registers.
    return any((instruction.startswith("v") and not instruction.startswith(("verr", "verw")))
               or "%ymm" in instruction for instruction in body)


if __name__ == "__main__":
    unittest.main()
