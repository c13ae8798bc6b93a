"""The comparison runner: velmora's lines and the checker's report read into runs, how each kind
of executable is launched, the statistics against independent computations, baseline and
gating on recorded runs.json files, the files it writes read back by real parsers, a fake
checker through the whole command, and one real round of every build under the tests' X server."""

import contextlib
import csv
import io
import itertools
import json
import os
import random
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import unittest
from unittest import mock
import zipfile
from pathlib import Path
from typing import Any, cast

ROOT = Path(__file__).resolve().parent.parent
DATA = Path(__file__).resolve().parent / "compare_data"
sys.path.insert(0, str(ROOT / "compare"))

from velmora_compare import (baseline, builds, cli, launch, output, presentmon, several, stats, table,  # noqa: E402
                             texts)
from velmora_compare.checker_report import ReportError, Verdict, parse_report, read_report  # noqa: E402
from velmora_compare.launch import (Build, Launcher, LaunchError, executable_machine,  # noqa: E402
                                    launcher_for, machine)
from velmora_compare.runs import Run, fill_from_report, fill_provenance  # noqa: E402
from velmora_compare.texts import Presentation  # noqa: E402

X11 = "X11 display :1 (depth 24), presented by the X server "


def startup(build: str, presentation: str) -> str:
    return f"velmora: {build}, gcc 12.2.0, flags -O3 -DNDEBUG -ffp-contract=off; {presentation}"


class Texts(unittest.TestCase):
    def test_result_line(self) -> None:
        cases = [("Plasma 10 seconds benchmark - 1079", 1079), ("Plasma 10 seconds benchmark - 1", 1),
                 ("Plasma 10 seconds benchmark - 0042", 42),
                 ("Plasma 10 seconds benchmark - 999999999999999999", 999999999999999999),
                 ("Plasma 10 seconds benchmark - 1000000000000000000", None),
                 ("Plasma 10 seconds benchmark - 1079 fps", None), ("Plasma 10 seconds benchmark - ", None),
                 ("Plasma 10 seconds benchmark - -5", None), ("Plasma 10 seconds benchmark - +5", None),
                 ("Plasma 10 seconds benchmark - 5\n", None), ("Plasma 10 seconds benchmark -  5", None),
                 ("Plasma 10 seconds benchmark - \u0665", None),  # a digit, but not an ASCII one
                 ("Plasma 10 seconds benchmark -1079", None), ("plasma 10 seconds benchmark - 5", None), (None, None)]
        for line, count in cases:
            with self.subTest(line):
                self.assertEqual(texts.result_count(line), count)

    def test_startup_line(self) -> None:
        wine = ("Direct3D 9 on NVIDIA GeForce GTX 470 (under wine 8.0: the adapter name is wine's, the presentation "
                "runs in software), back buffer X8R8G8B8, immediate presentation")
        cases = [
            # line, instruction set, presentation, adapter, wine version
            (startup("double precision, x86-64 SSE2", X11 + "through shared memory (2 images)"), "x86-64 SSE2",
             Presentation.SHARED_MEMORY, "", ""),
            (startup("single precision, x86-64 AVX", X11 + "over the connection (no shared memory: MIT-SHM missing)"),
             "x86-64 AVX", Presentation.CONNECTION_NO_MIT_SHM, "", ""),
            (startup("double precision, aarch64 NEON", X11 + "over the connection (no shared memory: attach refused, "
                     "BadAccess (attempt to access private resource denied))"), "aarch64 NEON",
             Presentation.CONNECTION_ATTACH_REFUSED, "", ""),
            (startup("double precision, x86-64 SSE2", "Direct3D 9 on Intel(R) UHD Graphics 620, back buffer "
                     "X8R8G8B8, immediate presentation"), "x86-64 SSE2", Presentation.DIRECT3D9,
             "Intel(R) UHD Graphics 620", ""),
            (startup("single precision, x86-64 AVX", wine), "x86-64 AVX", Presentation.DIRECT3D9_UNDER_WINE,
             "NVIDIA GeForce GTX 470", "8.0"),
            (startup("double precision, x86-64 SSE2", "Direct3D 9 on Radeon (under wine 9.0-rc2: the adapter name "
                     "is wine's, the presentation runs in software)"), "x86-64 SSE2",
             Presentation.DIRECT3D9_UNDER_WINE, "Radeon", "9.0-rc2"),
        ]
        for line, isa, presentation, adapter, wine_version in cases:
            with self.subTest(line[40:90]):
                parsed = texts.parse_startup(line)
                assert parsed is not None
                self.assertEqual((parsed.instruction_set, parsed.presentation, parsed.adapter, parsed.wine_version),
                                 (isa, presentation, adapter, wine_version))
                self.assertEqual(parsed.compiler, "gcc 12.2.0")
                self.assertEqual(parsed.flags, "-O3 -DNDEBUG -ffp-contract=off")
        for line in ("velmora: quad precision, x86-64 SSE2, gcc 12.2.0; X11", "hello", ""):
            with self.subTest(line):
                self.assertIsNone(texts.parse_startup(line))


def report_document(name: str) -> dict[str, Any]:
    document: dict[str, Any] = json.loads((DATA / name).read_text())
    return document


def run_from(document: dict[str, Any], stderr: str = "") -> Run:
    run = Run(build="gcc/velmora", compiler="gcc", program="velmora", round=1, exit_status=0, frames=None)
    fill_from_report(run, parse_report(document), stderr)
    return run


FRAME_TIMES: dict[str, Any] = {
    "clock": "x_server_ms", "frames": 1078, "median_ms": 9, "p99_ms": 12.0, "p99_9_ms": 25, "low_1_percent_fps": 79.4,
    "low_0_1_percent_fps": 40.0, "longest_ms": 25.0, "longer_than_twice_median": 2}


class CheckerReports(unittest.TestCase):
    def test_frame_times_of_a_report(self) -> None:
        timed = run_from({**report_document("valid_report.json"), "frame_times": FRAME_TIMES,
                          "frame_times_not_measured": None})
        self.assertEqual((timed.median_frame_ms, timed.p99_frame_ms, timed.p99_9_frame_ms, timed.low_1_percent_fps,
                          timed.low_0_1_percent_fps, timed.longest_frame_ms, timed.long_frames),
                         (9.0, 12.0, 25.0, 79.4, 40.0, 25.0, 2))
        untimed = run_from({**report_document("valid_report.json"), "frame_times": None,
                            "frame_times_not_measured": "the X server has no DAMAGE extension"})
        self.assertEqual((untimed.median_frame_ms, untimed.frame_times_not_measured),
                         (None, "the X server has no DAMAGE extension"))
        # A report of a checker that measured no frame times at all.
        self.assertIsNone(run_from(report_document("valid_report.json")).median_frame_ms)

    def test_presentmon_csv_by_its_documented_column(self) -> None:
        with tempfile.TemporaryDirectory() as folder:
            capture = Path(folder) / "capture.csv"
            # Columns in another order and one more, as another tool's capture may have them.
            capture.write_text("TimeInSeconds,Application,MsBetweenPresents,MsUntilDisplayed,Extra\n"
                               "0.000,velmora,NA,NA,x\n0.008,velmora,8.000,NA,x\n0.048,velmora,40.000,NA,x\n")
            self.assertEqual(presentmon.read_frame_times(capture), [8.0, 40.0])
            capture.write_text("TimeInSeconds,Application\n0.0,velmora\n")
            with self.assertRaises(presentmon.PresentMonError):
                presentmon.read_frame_times(capture)
            capture.write_text("MsBetweenPresents\neight\n")
            with self.assertRaises(presentmon.PresentMonError):
                presentmon.read_frame_times(capture)
            with self.assertRaises(presentmon.PresentMonError):
                presentmon.read_frame_times(Path(folder) / "none.csv")

    def test_recorded_reports(self) -> None:
        valid = run_from(report_document("valid_report.json"))
        self.assertEqual((valid.frames, valid.verdict, valid.error), (1079, Verdict.VALID, ""))
        self.assertEqual((valid.frames_checked, valid.differing_pixels), (2, 0))
        self.assertEqual([(f.frame, f.a, f.b) for f in valid.frame_checks], [(1059, 27, 11), (1079, 30, 24)])
        self.assertEqual(valid.presentation, Presentation.SHARED_MEMORY)
        self.assertEqual((valid.count_check, valid.presents_seen), ("confirmed", 1079))
        self.assertEqual((valid.work_check, valid.work_ms_per_present, valid.work_floor_ms, valid.work_ratio,
                          valid.judged_reads), ("confirmed", 10.9, 5.7, 1.9, 21))
        self.assertEqual((valid.program_file, valid.program_sha256[:12], valid.checker_version),
                         ("velmora", "d29b04dcbc7f", "0.1.0"))
        self.assertEqual(valid.startup_build, "double precision, x86-64 SSE2, gcc 12.2.0, flags -O3 -DNDEBUG "
                                              "-ffp-contract=off")
        self.assertEqual((valid.processor, valid.logical_cores, valid.memory_mib, valid.governor),
                         ("Intel(R) Xeon(R) Processor", 2, 24105, None))
        self.assertEqual((valid.x_server, valid.xwayland, valid.screen, valid.window_manager,
                          valid.compositing_manager),
                         ("The X.Org Foundation 12101007", False, "1920x1080, depth 24", "Openbox", False))
        self.assertTrue(valid.counted)

        invalid = run_from(report_document("invalid_report.json"))
        self.assertEqual((invalid.frames, invalid.verdict, invalid.differing_pixels, invalid.torn_reads),
                         (1130, Verdict.INVALID, 64, 1))
        self.assertFalse(invalid.counted)
        # A report from before the count, the work and the provenance were recorded.
        self.assertEqual((invalid.count_check, invalid.presents_seen), ("not_confirmed", None))
        self.assertEqual((invalid.work_check, invalid.work_ratio, invalid.judged_reads, invalid.program_sha256,
                          invalid.processor), ("not_measured", None, None, "", ""))

        # A valid picture whose count the X server's record could not confirm: a count, never a result.
        unconfirmed = run_from(report_document("not_confirmed_report.json"))
        self.assertEqual((unconfirmed.frames, unconfirmed.verdict, unconfirmed.counted), (1079, Verdict.VALID, False))
        self.assertEqual(unconfirmed.left_out_because(), "count not confirmed: the X server has no DAMAGE extension")
        self.assertEqual((unconfirmed.work_check, unconfirmed.work_ratio), ("not_measured", None))

        wine = run_from(report_document("wine_report.json"))
        self.assertEqual((wine.frames, wine.allowance, wine.wine_version, wine.instruction_set),
                         (452, "foreign_sinf", "8.0", "x86-64 AVX"))
        self.assertEqual(wine.frame_checks[1].allowed_pixels, 1)

        failed = run_from({**report_document("failed_report.json"), "screen_quantisation": None},
                          "velmora: XOpenDisplay failed: cannot open :9\n")
        self.assertIsNone(failed.frames)
        self.assertEqual(failed.error, "velmora ended with status 1: velmora: XOpenDisplay failed: cannot open :9")

    def test_runs_without_a_count(self) -> None:
        cases: list[tuple[str, dict[str, Any], str]] = [
            ("killed", {"program_exit_status": 137}, "velmora ended with status 137 (128 + signal 9)"),
            ("no result line", {"result_line": None, "frame_count": None}, "no result line"),
            ("count and line disagree", {"frame_count": 1080}, "does not say 1080 frames"),
            ("result line with more text", {"result_line": "Plasma 10 seconds benchmark - 1079 fps"}, "does not say"),
            ("no start-up line", {"startup_line": None}, "no start-up line"),
            ("start-up line of another shape", {"startup_line": "velmora: hello"}, "unknown shape"),
            # velmora-check takes a caption ending in "- 0" for a count; velmora never shows one.
            ("a count of 0", {"result_line": "Plasma 10 seconds benchmark - 0", "frame_count": 0}, "a count of 0"),
        ]
        for name, change, error in cases:
            with self.subTest(name):
                run = run_from({**report_document("valid_report.json"), **change})
                self.assertIsNone(run.frames)
                self.assertIn(error, run.error)

    def test_malformed_reports(self) -> None:
        cases = [
            ("not an object", []),
            ("unknown verdict", {**report_document("valid_report.json"), "verdict": "fine"}),
            ("field missing", {k: v for k, v in report_document("valid_report.json").items() if k != "torn_reads"}),
            ("count as text", {**report_document("valid_report.json"), "frame_count": "1079"}),
            ("count as a boolean", {**report_document("valid_report.json"), "frame_count": True}),
            ("frame entry incomplete", {**report_document("valid_report.json"), "frames_checked": [{"frame": 1}]}),
            ("frame times not an object", {**report_document("valid_report.json"), "frame_times": [8.0]}),
            ("frame times incomplete", {**report_document("valid_report.json"), "frame_times": {"median_ms": 8}}),
            ("frame time as text", {**report_document("valid_report.json"),
                                    "frame_times": {**FRAME_TIMES, "p99_ms": "12"}}),
            ("work ratio as text", {**report_document("valid_report.json"), "work_ratio": "1.9"}),
            ("judged reads as a number with a point", {**report_document("valid_report.json"), "judged_reads": 2.5}),
            ("provenance not an object", {**report_document("valid_report.json"), "provenance": ["velmora"]}),
            ("machine not an object", {**report_document("valid_report.json"),
                                       "provenance": {"machine": "Xeon"}}),
            ("cores as text", {**report_document("valid_report.json"),
                               "provenance": {"machine": {"logical_cores": "2"}}}),
        ]
        for name, document in cases:
            with self.subTest(name), self.assertRaises(ReportError):
                parse_report(document)
        with tempfile.TemporaryDirectory() as folder:
            with self.assertRaises(ReportError):
                read_report(Path(folder) / "none.json")
            (Path(folder) / "cut.json").write_text('{"verdict": "val')
            with self.assertRaises(ReportError):
                read_report(Path(folder) / "cut.json")
            (Path(folder) / "latin1.json").write_bytes(b'{"verdict": "valid\xe9"}')
            with self.assertRaises(ReportError):
                read_report(Path(folder) / "latin1.json")


def elf_header(machine: int, little: bool = True) -> bytes:
    head = bytearray(64)
    head[:4] = b"\x7fELF"
    head[4], head[5] = 2, 1 if little else 2
    head[18:20] = machine.to_bytes(2, "little" if little else "big")
    return bytes(head)


def pe_header(machine: int) -> bytes:
    head = bytearray(0x90)
    head[:2] = b"MZ"
    head[0x3C:0x40] = (0x80).to_bytes(4, "little")
    head[0x80:0x86] = b"PE\0\0" + machine.to_bytes(2, "little")
    return bytes(head)


class Launching(unittest.TestCase):
    def test_kind_from_the_header_not_the_name(self) -> None:
        cases = [
            # file name, content, machine here, launcher (None: refused)
            ("velmora.exe", elf_header(62), "x86_64", Launcher.NATIVE),
            ("velmora-x86", elf_header(183), "x86_64", Launcher.QEMU_AARCH64),
            ("velmora-arm", elf_header(183), "aarch64", Launcher.NATIVE),
            ("velmora", elf_header(62), "aarch64", None),
            ("velmora", elf_header(183, little=False), "x86_64", None),  # aarch64_be: not qemu-aarch64's
            ("velmora", pe_header(0x8664), "x86_64", Launcher.WINE),
            ("velmora.exe", pe_header(0xAA64), "x86_64", None),
            ("velmora.exe", b"MZ" + bytes(10), "x86_64", None),
            ("velmora", b"#!/bin/sh\necho hello\n", "x86_64", None),
        ]
        with tempfile.TemporaryDirectory() as folder:
            for index, (name, content, here, launcher) in enumerate(cases):
                with self.subTest(index=index, name=name, here=here):
                    path = Path(folder) / str(index) / name
                    path.parent.mkdir()
                    path.write_bytes(content)
                    if launcher is None:
                        with self.assertRaises(LaunchError):
                            launcher_for(path, here)
                    else:
                        self.assertEqual(launcher_for(path, here), launcher)
        self.assertEqual(executable_machine(Path("/bin/true"))[0], "ELF")

    def test_windows_zip(self) -> None:
        with tempfile.TemporaryDirectory() as folder:
            archive = Path(folder) / "velmora-windows-x86_64.zip"
            with zipfile.ZipFile(archive, "w") as out:
                out.writestr("velmora/README.txt", "how to run them")
                for compiler in ("gcc", "clang"):
                    for program in ("velmora", "velmora-single", "velmora-avx", "velmora-single-avx"):
                        out.writestr(f"velmora/{compiler}/{program}.exe", pe_header(0x8664))
            found = builds.windows_builds_from_zip(archive, Path(folder) / "out")
            self.assertEqual(len(found), 8)
            self.assertEqual({b.launcher for b in found}, {Launcher.WINE})
            self.assertIn("windows-clang/velmora-single-avx", [b.name for b in found])
            self.assertTrue(all(b.path.is_file() for b in found))
            with zipfile.ZipFile(Path(folder) / "short.zip", "w") as out:
                out.writestr("velmora/gcc/velmora.exe", pe_header(0x8664))
            with self.assertRaises(builds.BuildSelectionError):
                builds.windows_builds_from_zip(Path(folder) / "short.zip", Path(folder) / "short")
            (Path(folder) / "not.zip").write_text("hello")
            with self.assertRaises(builds.BuildSelectionError):
                builds.windows_builds_from_zip(Path(folder) / "not.zip", Path(folder) / "not")

    def test_own_build_names_no_home_folder(self) -> None:
        with tempfile.TemporaryDirectory() as home, mock.patch.dict(os.environ, {"HOME": home}):
            program = Path(home) / "src" / "velmora-ofast"
            program.parent.mkdir()
            shutil.copy("/bin/true", program)
            self.assertEqual(builds.own_build(str(program)).name, "~/src/velmora-ofast")
            self.assertEqual(builds.own_build(str(program)).path, program.resolve())
        self.assertEqual(builds.own_build("/bin/true").name, "/bin/true")

    def test_commands_and_checker_options(self) -> None:
        path = Path("/x/velmora")
        qemu = Build("own", "own", "velmora", path, Launcher.QEMU_AARCH64)
        wine = Build("own", "own", "velmora", path, Launcher.WINE)
        native = Build("own", "own", "velmora", path, Launcher.NATIVE)
        with mock.patch.dict(os.environ, {"VELMORA_AARCH64_SYSROOT": "/arm/sysroot"}):
            self.assertEqual(qemu.command(), ["qemu-aarch64", "-L", "/arm/sysroot", "/x/velmora"])
        self.assertEqual((wine.command(), wine.checker_options()),
                         (["wine", "/x/velmora"], ["--rand", "msvcrt", "--foreign-sinf"]))
        self.assertEqual((native.command(), native.checker_options(), qemu.checker_options()),
                         (["/x/velmora"], [], []))


def make_run(build: str, frames: int | None, round_number: int = 1, verdict: Verdict | None = Verdict.VALID) -> Run:
    compiler, _, program = build.partition("/")
    return Run(build=build, compiler=compiler, program=program, round=round_number, exit_status=0, frames=frames,
               verdict=verdict)


class Statistics(unittest.TestCase):
    def test_unconfirmed_counts_leave_the_pairs_and_are_named(self) -> None:
        reference = [make_run("gcc/velmora", f, r) for r, f in enumerate((1000, 1000, 1000, 1000), 1)]
        other = [make_run("clang/velmora", f, r) for r, f in enumerate((1100, 1200, 9000, 1300), 1)]
        other[2].count_check, other[2].verdict_line = "not_confirmed", (
            "picture valid: 21 frames checked (the last: A=30, B=24), 919601 pixels each, exact; "
            "count not confirmed: the window was hidden for 1.5 s")
        reference[3].count_check = "not_confirmed"
        for run, ratio in zip(other, (1.8, 2.0, None, 2.2)):
            run.count_check, run.work_ratio = run.count_check or "confirmed", ratio
        summaries = stats.with_ratios([stats.summarise("gcc/velmora", reference),
                                       stats.summarise("clang/velmora", other)], reference + other, "gcc/velmora")
        # Pairs of rounds 1 and 2 only: round 3's count and round 4's reference are no results.
        self.assertEqual(summaries[1].ratio.pairs, 2)
        self.assertAlmostEqual(summaries[1].ratio.ratio or 0, statistics.median([1.1, 1.2]))
        self.assertEqual((summaries[1].median, summaries[1].work_ratio), (1200, 2.0))
        row = next(line for line in table.format_table(summaries, "gcc/velmora").splitlines()
                   if line.startswith("clang/velmora"))
        self.assertIn("count not confirmed x1", row)
        self.assertIn("2.0x floor", row)
        with mock.patch.object(cli, "governor", return_value="performance"):
            warnings = cli.warnings_for(reference + other, summaries, False)
        self.assertIn("count not confirmed by velmora-check, counts left out of medians, ratios and intervals: "
                      "clang/velmora (the window was hidden for 1.5 s), gcc/velmora (count not confirmed)", warnings)
        self.assertEqual(cli.exit_status(reference + other, []), cli.EXIT_RUN_FAILED)
        self.assertEqual(cli.exit_status(reference[:3] + other[:2], []), cli.EXIT_OK)

    def test_known_samples(self) -> None:
        reference = stats.summarise("gcc/velmora", [make_run("gcc/velmora", f) for f in (1000, 1040, 980)])
        self.assertEqual((reference.median, reference.minimum, reference.maximum), (1000, 980, 1040))
        self.assertAlmostEqual(reference.spread_percent or 0, 6.0)
        even = stats.summarise("clang/velmora", [make_run("clang/velmora", f) for f in (1100, 1200, 1300, 1400)])
        self.assertEqual((even.median, even.spread_percent), (1250, 24.0))
        failed = stats.summarise("gcc/velmora-avx", [make_run("gcc/velmora-avx", None, verdict=None),
                                                     make_run("gcc/velmora-avx", 900)])
        self.assertEqual((failed.median, failed.failures), (900, 1))

    def test_runs_that_are_no_result_are_left_out_and_marked(self) -> None:
        runs = [make_run("gcc/velmora", 1000), make_run("gcc/velmora", 5000, 2, Verdict.INVALID),
                make_run("gcc/velmora", 1100, 3), make_run("gcc/velmora", 1200, 4, Verdict.NOT_VALIDATED),
                make_run("gcc/velmora", 3000, 5), make_run("gcc/velmora", 4000, 6), make_run("gcc/velmora", None, 7)]
        runs[4].count_check = "not_confirmed"
        runs[5].work_check = "invalid"
        summary = stats.summarise("gcc/velmora", runs)
        # Only rounds 1 and 3 are results.
        self.assertEqual((summary.median, summary.minimum, summary.maximum), (1050, 1000, 1100))
        self.assertEqual((summary.invalid, summary.not_validated, summary.count_not_confirmed, summary.failures),
                         (1, 1, 1, 1))
        own = stats.summarise("own", [make_run("own", 9000, verdict=Verdict.INVALID)])
        self.assertEqual((own.median, own.invalid_median), (None, 9000))

    def test_percentile_interval_by_rank(self) -> None:
        # 40 values 1..40: 2.5 % of 40 is 1, so the 2nd smallest... as ranks: ⌊1⌋ = 1 → value 2;
        # 97.5 % of 40 is 39 → the 39th smallest, 39.
        self.assertEqual(stats.percentile_interval([float(v) for v in range(40, 0, -1)]), stats.Interval(2.0, 39.0))

    def test_bootstrap_against_its_exact_distribution(self) -> None:
        # Three paired rounds: ratios 1.1, 1.2 and 0.9. Worked by hand: of the 27 equally likely
        # resamples, 7 have median 0.9 (two or three draws of 0.9), 7 have 1.2, 13 have 1.1; so
        # 2.5 % and 97.5 % fall on 0.9 and 1.2, and the interval [0.9, 1.2] contains 1.
        ratios = [1100 / 1000, 1200 / 1000, 900 / 1000]
        exact = sorted(statistics.median(draw) for draw in itertools.product(ratios, repeat=3))
        self.assertEqual([exact.count(v) for v in sorted(ratios)], [7, 13, 7])
        estimate = stats.estimate_ratio(ratios)
        assert estimate.interval is not None
        self.assertAlmostEqual(estimate.ratio or 0, 1.1)
        self.assertEqual((estimate.interval.low, estimate.interval.high), (0.9, 1.2))
        self.assertIs(estimate.difference, stats.Difference.NONE_DETECTABLE)

    def test_paired_rounds_and_their_interval(self) -> None:
        reference = [make_run("gcc/velmora", f, r) for r, f in enumerate((1000, 900, 1100, 1000, 950), 1)]
        faster = [make_run("clang/velmora", f, r) for r, f in enumerate((1200, 1090, 1310, 1195, 1150), 1)]
        faster.append(make_run("clang/velmora", 99999, 6, Verdict.INVALID))  # no pair, and not counted
        ratios = stats.paired_ratios(faster, reference)
        self.assertEqual(len(ratios), 5)
        summaries = stats.with_ratios([stats.summarise("gcc/velmora", reference),
                                       stats.summarise("clang/velmora", faster)], reference + faster, "gcc/velmora")
        estimate = summaries[1].ratio
        assert estimate.interval is not None
        # The median of any resample lies within the rounds' ratios, which stay near 1.2 however
        # much the machine drifted between rounds.
        self.assertTrue(min(ratios) <= estimate.interval.low <= estimate.interval.high <= max(ratios), estimate)
        self.assertGreater(min(ratios), 1.19)
        self.assertIs(estimate.difference, stats.Difference.FASTER)
        self.assertEqual(summaries[0].ratio.ratio, 1.0)

    def test_frame_times_per_build(self) -> None:
        runs = [make_run("gcc/velmora", 1000, r) for r in range(1, 6)]
        for run, (median_ms, p99_ms, low_fps) in zip(runs, [(8.0, 12.0, 70.0), (8.0, 11.0, 75.0), (9.0, 13.0, 60.0),
                                                            (8.0, 12.0, 80.0), (8.0, 30.0, 20.0)]):
            run.median_frame_ms, run.p99_frame_ms, run.low_1_percent_fps = median_ms, p99_ms, low_fps
        runs[4].verdict = Verdict.INVALID  # its frame times are left out with its count
        summary = stats.summarise("gcc/velmora", runs)
        assert summary.median_frame_ms and summary.p99_frame_ms and summary.low_1_percent_fps
        self.assertEqual((summary.median_frame_ms.value, summary.p99_frame_ms.value, summary.low_1_percent_fps.value),
                         (8.0, 12.0, 72.5))
        self.assertEqual(summary.median_frame_ms.runs, 4)
        # Resamples of {8, 8, 8, 9}: the median is 9 when three or four draws are 9, with
        # probability 13/256 (5.1 %), above the upper 2.5 %; it is 8 with probability 189/256.
        self.assertEqual(summary.median_frame_ms.interval, stats.Interval(8.0, 9.0))
        two = stats.summarise("gcc/velmora", runs[:2])
        assert two.median_frame_ms is not None
        self.assertEqual((two.median_frame_ms.value, two.median_frame_ms.interval), (8.0, None))
        self.assertIsNone(stats.summarise("gcc/velmora", [make_run("gcc/velmora", 1000)]).median_frame_ms)

    def test_no_interval_below_three_pairs(self) -> None:
        two = stats.estimate_ratio([1.1, 1.2])
        self.assertEqual((two.interval, two.difference), (None, stats.Difference.NOT_ESTIMATED))
        self.assertIn("2 paired rounds", two.note)
        self.assertIsNone(stats.estimate_ratio([]).ratio)
        only = stats.with_ratios([stats.summarise("clang/velmora", [make_run("clang/velmora", 10)])],
                                 [make_run("clang/velmora", 10)], "gcc/velmora")
        self.assertIsNone(only[0].ratio.ratio)

    def test_interval_covers_the_true_ratio(self) -> None:
        # Synthetic paired rounds: a common drift of the machine per round and independent
        # log-normal noise per run, so the true median ratio is exactly `true_ratio`.
        generator = random.Random(7)
        true_ratio, rounds, covered = 0.93, 15, 0
        for trial in range(100):
            ratios = []
            for _ in range(rounds):
                drift = generator.uniform(0.8, 1.2)
                reference = 1000 * drift * generator.lognormvariate(0, 0.02)
                other = 1000 * true_ratio * drift * generator.lognormvariate(0, 0.02)
                ratios.append(other / reference)
            interval = stats.estimate_ratio(ratios, resamples=2000, seed=trial).interval
            assert interval is not None
            covered += interval.contains(true_ratio)
        self.assertGreaterEqual(covered, 90)


class Baseline(unittest.TestCase):
    def setUp(self) -> None:
        self.before = output.read_runs_file(DATA / "baseline_runs.json")
        self.now = output.read_runs_file(DATA / "current_runs.json")

    def compare(self, fail_above: float | None) -> dict[str, baseline.BaselineComparison]:
        names = list(dict.fromkeys(r.build for r in self.now.runs))
        return {c.build: c for c in baseline.compare_with_baseline(names, self.now.runs, self.before.runs, fail_above)}

    def test_recorded_files(self) -> None:
        comparisons = self.compare(5.0)
        self.assertNotIn("clang/velmora-single", comparisons)  # not in the baseline
        # The baseline file's older spelling "not validated" still reads as a verdict.
        self.assertIn(Verdict.NOT_VALIDATED, {r.verdict for r in self.before.runs})
        steady = comparisons["gcc/velmora"]
        # The baseline's not-validated 1003 is no result: medians 1001 now and 1000 before.
        self.assertAlmostEqual(steady.ratio or 0, 1001 / 1000)
        self.assertFalse(steady.regression)
        slower = comparisons["clang/velmora"]
        self.assertAlmostEqual(slower.ratio or 0, 880 / 1100)  # the invalid 2000 is not counted
        assert slower.interval is not None
        self.assertLess(slower.interval.high, 0.95)
        self.assertTrue(slower.regression)
        short = comparisons["gcc/velmora-single"]
        self.assertAlmostEqual(short.ratio or 0, 855 / 900)
        self.assertEqual((short.interval, short.regression), (None, False))
        self.assertIn("2 runs now", short.note)
        noisy = comparisons["gcc/velmora-avx"]  # 7 % slower, but the interval reaches past 1
        assert noisy.interval is not None
        self.assertTrue(noisy.interval.contains(1.0))
        self.assertFalse(noisy.regression)

    def test_threshold(self) -> None:
        # 20 % slower; resampled medians lie within 870..890 now and 1090..1110 before.
        cases = [(None, False), (5.0, True), (15.0, True), (21.0, False), (35.0, False)]
        for fail_above, regression in cases:
            with self.subTest(fail_above=fail_above):
                self.assertEqual(self.compare(fail_above)["clang/velmora"].regression, regression)

    def test_exit_status(self) -> None:
        counted = [make_run("gcc/velmora", 1000)]
        regression = list(self.compare(5.0).values())
        calm = list(self.compare(None).values())
        self.assertEqual(cli.exit_status(counted, calm), cli.EXIT_OK)
        self.assertEqual(cli.exit_status(counted, regression), cli.EXIT_REGRESSION)
        self.assertEqual(cli.exit_status(counted + [make_run("own", 5, verdict=Verdict.INVALID)], regression),
                         cli.EXIT_RUN_FAILED)
        self.assertEqual(cli.exit_status([make_run("gcc/velmora", None, verdict=None)], []), cli.EXIT_RUN_FAILED)


class Files(unittest.TestCase):
    def test_report_writes_json_csv_chart_and_table(self) -> None:
        reference = [make_run("gcc/velmora", f, r) for r, f in enumerate((1000, 1010, 990), 1)]
        clang = [make_run("clang/velmora", f, r) for r, f in enumerate((1100, 1111, 1089), 1)]
        clang[0].frame_checks = list(parse_report(report_document("valid_report.json")).frames_checked)
        fill_provenance(reference[0], parse_report(report_document("valid_report.json")).provenance)
        clang[2].error = "exit status 1: no display, with a comma"
        clang[2].frames = None
        for run, median_ms in zip(reference, (8.0, 9.0, 8.0)):
            run.median_frame_ms, run.p99_frame_ms, run.low_1_percent_fps = median_ms, 12.0, 80.0
            run.frame_times_ms = [median_ms] * 50 + [40.0] + [median_ms] * 49
        runs = reference + clang
        plan_builds = [Build(n, n.split("/")[0], "velmora", Path("/none"), Launcher.NATIVE)
                       for n in ("gcc/velmora", "clang/velmora")]
        with tempfile.TemporaryDirectory() as folder:
            plan = cli.Plan(plan_builds, 3, Path("/none"), Path(folder))
            before = output.read_runs_file(DATA / "baseline_runs.json")
            status = cli.report(plan, runs, "display :0", False, before.runs, "baseline_runs.json", 5.0)
            document = json.loads((Path(folder) / "runs.json").read_text())
            with (Path(folder) / "runs.csv").open(newline="") as source:
                rows = list(csv.DictReader(source))
            self.assertTrue((Path(folder) / "frames.png").read_bytes().startswith(b"\x89PNG"))
            self.assertTrue((Path(folder) / "frame_times.png").read_bytes().startswith(b"\x89PNG"))
            recorded = output.read_runs_file(Path(folder) / "runs.json")
        self.assertEqual(status, cli.EXIT_RUN_FAILED)
        self.assertEqual(document["summaries"][0]["median_frame_ms"], {"value": 8.0, "runs": 3, "interval": [8.0, 9.0]})
        self.assertIsNone(document["summaries"][1]["median_frame_ms"])
        self.assertEqual(len(document["runs"][0]["frame_times_ms"]), 100)
        self.assertEqual((rows[0]["median_frame_ms"], rows[1]["median_frame_ms"], rows[0]["build_median_frame_ms"]),
                         ("8.0", "9.0", "8.0"))
        self.assertEqual((rows[0]["build_p99_frame_ms_low"], rows[0]["build_low_1_percent_fps_high"]), ("12.0", "80.0"))
        self.assertNotIn("frame_times_ms", rows[0])
        self.assertEqual([r.median_frame_ms for r in recorded.runs], [8.0, 9.0, 8.0, None, None, None])
        self.assertEqual([r["frames"] for r in document["runs"]], [1000, 1010, 990, 1100, 1111, None])
        self.assertEqual([c["frame"] for c in document["runs"][3]["frame_checks"]], [1059, 1079])
        clang_summary = document["summaries"][1]
        self.assertAlmostEqual(clang_summary["ratio"], statistics.median([1.1, 1.1]))
        self.assertIsNone(clang_summary["ratio_interval"])  # two pairs only
        self.assertIn("2 paired rounds", clang_summary["ratio_note"])
        self.assertEqual(document["summaries"][0]["ratio_interval"], [1.0, 1.0])
        self.assertEqual([c["build"] for c in document["baseline"]], ["gcc/velmora", "clang/velmora"])
        self.assertIn("cpu_model", document["context"])
        self.assertEqual(len(rows), 6)
        self.assertEqual((rows[3]["frames_checked"], rows[3]["verdict"]), ("2", "valid"))
        self.assertEqual(rows[5]["error"], "exit status 1: no display, with a comma")
        self.assertEqual((rows[0]["ratio_low"], rows[0]["ratio_high"]), ("1.0", "1.0"))
        # Where the run comes from, in both files and read back.
        self.assertEqual((rows[0]["program_sha256"][:12], rows[0]["checker_version"], rows[0]["window_manager"],
                          rows[0]["xwayland"], rows[1]["program_sha256"]),
                         ("d29b04dcbc7f", "0.1.0", "Openbox", "False", ""))
        self.assertEqual((recorded.runs[0].startup_build, recorded.runs[0].logical_cores, recorded.runs[0].xwayland),
                         ("double precision, x86-64 SSE2, gcc 12.2.0, flags -O3 -DNDEBUG -ffp-contract=off", 2, False))


# The build as the start-up line names it, and the programs' hashes, written out by hand.
DOUBLE_BUILD = "double precision, x86-64 SSE2, gcc 12.2.0, flags -O3 -DNDEBUG -ffp-contract=off"
SINGLE_BUILD = "single precision, x86-64 SSE2, gcc 12.2.0, flags -O3 -DNDEBUG -ffp-contract=off"
DOUBLE_SHA, SINGLE_SHA, OTHER_SHA = "a1" * 32, "b2" * 32, "c3" * 32


def provenance_run(name: str, frames: int, round_number: int, build: str, sha: str, machine: str) -> Run:
    run = make_run(name, frames, round_number)
    run.count_check, run.startup_build, run.program_sha256 = "confirmed", build, sha
    run.processor, run.kernel, run.window_manager = machine, "Linux 6.1.0-18-amd64 x86_64", "Openbox"
    run.x_server, run.screen, run.compositing_manager = "The X.Org Foundation 12101007", "1920x1080, depth 24", False
    run.checker_version, run.checker_sha256 = "0.1.0", "d4" * 32
    return run


def runs_file(folder: Path, name: str, reference: str, runs: list[Run]) -> Path:
    path = folder / f"{name}.json"
    output.write_json(path, {"cpu_model": name, "reference": reference}, runs, [], [])
    return path


def chromium_command(profile: Path) -> list[str]:
    """Debian's chromium, headless and offline, with an empty profile of its own."""
    return ["/usr/bin/chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            f"--user-data-dir={profile}"]


class SeveralRuns(unittest.TestCase):
    def report(self, *arguments: str, cwd: Path | None = None) -> subprocess.CompletedProcess[str]:
        return subprocess.run([str(ROOT / "tools/compare"), "report", *arguments], capture_output=True, text=True,
                              timeout=120, check=False, cwd=cwd)

    def test_report_over_two_machines_writes_only_under_out(self) -> None:
        files = [str(DATA / "baseline_runs.json"), str(DATA / "current_runs.json")]
        with tempfile.TemporaryDirectory() as folder:
            here = Path(folder) / "here"
            here.mkdir()
            done = self.report(*files, cwd=here)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(list(here.iterdir()), [])  # nothing written without --out
            self.assertIn("no files written: --out DIR writes report.html", done.stdout)
            written = self.report(*files, "--out", str(Path(folder) / "out"), cwd=here)
            self.assertEqual(written.returncode, 0, written.stderr)
            self.assertEqual(list(here.iterdir()), [])
            self.assertEqual(sorted(p.name for p in (Path(folder) / "out").iterdir()), ["report.html", "report.png"])
        lines = done.stdout.splitlines()
        self.assertIn("  (1) Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz / 6.1.0-18-amd64 / display :0", lines)
        self.assertIn("  (2) Ampere Altra Q80-30 / 6.1.0-21-arm64 / private Xvfb :5 (no display found)", lines)
        # Records without a start-up line or hash join by the runner's name, as they always did.
        self.assertIn("  P2: clang/velmora, no sha256 recorded (clang/velmora in (1); clang/velmora in (2))", lines)
        rows = {tuple(re.split(r"\s{2,}", line)[:2]): re.split(r"\s{2,}", line) for line in lines
                if re.match(r"P[0-9]+ ", line)}
        self.assertEqual(rows[("P2", "(1)")][3:7], ["valid", "0/6", "-", "1100"])
        paired = statistics.median([880 / 1002, 890 / 998, 870 / 1008, 885 / 993, 875 / 1001])
        self.assertEqual(rows[("P2", "(2)")][3], "INVALID x1")
        self.assertEqual(rows[("P2", "(2)")][9], f"{paired:.3f}")
        # The not-validated run is listed and is no result: the median of the five valid runs.
        self.assertEqual(rows[("P1", "(1)")][3:7], ["not validated x1", "0/6", "-", "1000"])

    def test_installed_and_source_names_line_up_and_other_programs_stay_apart(self) -> None:
        with tempfile.TemporaryDirectory() as folder:
            scratch = Path(folder)
            installed = [provenance_run(n, f, r, b, h, "Xeon") for r in (1, 2, 3) for n, f, b, h in
                         (("velmora", 1000 + r, DOUBLE_BUILD, DOUBLE_SHA),
                          ("velmora-single", 900 + r, SINGLE_BUILD, SINGLE_SHA))]
            source = [provenance_run(n, f, r, b, h, "Ryzen") for r in (1, 2, 3) for n, f, b, h in
                      (("gcc/velmora", 2000, DOUBLE_BUILD, DOUBLE_SHA),
                       ("gcc/velmora-single", 1800, SINGLE_BUILD, SINGLE_SHA))]
            # The same name and start-up line, but another file: a rebuilt program.
            rebuilt = [provenance_run("gcc/velmora", 1500, r, DOUBLE_BUILD, OTHER_SHA, "Ryzen") for r in (1, 2, 3)]
            paths = [runs_file(scratch, "installed", "velmora", installed),
                     runs_file(scratch, "source", "gcc/velmora", source),
                     runs_file(scratch, "rebuilt", "gcc/velmora", rebuilt)]
            files = [output.read_runs_file(path) for path in paths]
            joined = several.join(files)
            done = self.report(*map(str, paths))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(joined.programs, [several.Program(DOUBLE_BUILD, DOUBLE_SHA),
                                           several.Program(SINGLE_BUILD, SINGLE_SHA),
                                           several.Program(DOUBLE_BUILD, OTHER_SHA)])
        double, single, other = joined.programs
        self.assertEqual((joined.names[(double, 0)], joined.names[(double, 1)]), (["velmora"], ["gcc/velmora"]))
        self.assertNotIn((double, 2), joined.cells)
        self.assertEqual(joined.names[(other, 2)], ["gcc/velmora"])
        self.assertEqual((joined.cells[(single, 0)].median, joined.cells[(single, 1)].median), (902, 1800))
        # Ratios to each file's own reference, whatever it is called there.
        self.assertAlmostEqual(joined.cells[(single, 1)].ratio.ratio or 0, 0.9)
        self.assertAlmostEqual(joined.cells[(single, 0)].ratio.ratio or 0, statistics.median(
            [901 / 1001, 902 / 1002, 903 / 1003]))
        self.assertEqual(len(joined.warnings), 1)
        self.assertIn(f'the build "{DOUBLE_BUILD}" is more than one program: P1 (sha256 {DOUBLE_SHA[:12]}), '
                      f"P3 (sha256 {OTHER_SHA[:12]})", joined.warnings[0])
        lines = done.stdout.splitlines()
        self.assertIn(f"  P1: {DOUBLE_BUILD}, sha256 {DOUBLE_SHA[:12]} (velmora in (1); gcc/velmora in (2))", lines)
        self.assertIn(f"  P3: {DOUBLE_BUILD}, sha256 {OTHER_SHA[:12]} (gcc/velmora in (3))", lines)
        self.assertEqual([line.split()[:2] for line in lines if re.match(r"P[0-9]+ ", line)],
                         [["P1", "(1)"], ["P1", "(2)"], ["P2", "(1)"], ["P2", "(2)"], ["P3", "(3)"]])
        self.assertTrue(lines[-2].startswith("warning: the build "), lines[-2])

    def test_frame_times_across_files(self) -> None:
        with tempfile.TemporaryDirectory() as folder:
            paths = []
            for name, median_ms in (("a", 8.0), ("b", 20.0)):
                runs = [make_run("gcc/velmora", 1000, r) for r in (1, 2, 3)] + [make_run("clang/velmora", 900)]
                for run in runs[:3]:
                    run.median_frame_ms, run.p99_frame_ms, run.low_1_percent_fps = median_ms, 2 * median_ms, 40.0
                paths.append(runs_file(Path(folder), name, "gcc/velmora", runs))
            files = [output.read_runs_file(path) for path in paths]
        lines = several.format_frame_time_rows(several.join(files), files).splitlines()
        self.assertEqual([re.split(r"\s{2,}", line) for line in lines[1:]],
                         [["P1", "(1)", "8.0 ms [8.0, 8.0]", "16.0 ms [16.0, 16.0]", "40 fps [40, 40]", "3"],
                          ["P1", "(2)", "20.0 ms [20.0, 20.0]", "40.0 ms [40.0, 40.0]", "40 fps [40, 40]", "3"]])

    def test_same_machine_twice_is_told_apart(self) -> None:
        one = output.read_runs_file(DATA / "baseline_runs.json")
        columns = several.column_names([one, one])
        self.assertNotEqual(columns[0], columns[1])

    def test_page_in_a_browser(self) -> None:
        """The page as Debian's chromium shows it, offline: its tables, its provenance and its two
        charts in the DOM, and the bars' colour on the screenshot."""
        self.assertTrue(Path("/usr/bin/chromium").is_file(), "needs chromium (tools/install_dependencies.sh test)")
        with tempfile.TemporaryDirectory() as folder:
            scratch = Path(folder)
            paths = []
            for name, processor, base in (("laptop", "Intel(R) Core(TM) i5-8250U", 1000),
                                          ("desktop", "AMD Ryzen 7", 1400)):
                runs = [provenance_run(n, base + step * r, r, b, h, processor) for r in (1, 2, 3)
                        for n, step, b, h in (("gcc/velmora", 5, DOUBLE_BUILD, DOUBLE_SHA),
                                              ("gcc/velmora-single", -5, SINGLE_BUILD, SINGLE_SHA))]
                for run in runs:
                    run.median_frame_ms, run.p99_frame_ms, run.low_1_percent_fps = 9.0, 12.0, 80.0
                    run.frame_times_ms = [9.0] * 60 + [25.0] + [9.0] * 39
                paths.append(runs_file(scratch, name, "gcc/velmora", runs))
            out = scratch / "page"
            done = self.report(*map(str, paths), "--out", str(out))
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            page = (out / "report.html").read_text()
            # Loads nothing: every reference points into the page itself.
            outside = re.search(r'(?:src|href)="(?!#)|@import|url\((?!#)', page)
            self.assertIsNone(outside, page[outside.start() - 80:outside.end() + 80] if outside else "")
            browser = chromium_command(scratch / "profile")
            dom = subprocess.run(browser + ["--dump-dom", (out / "report.html").as_uri()], capture_output=True,
                                 text=True, timeout=120, check=False)
            self.assertEqual(dom.returncode, 0, dom.stderr[-2000:])
            shot = scratch / "page.png"
            subprocess.run(browser + [f"--screenshot={shot}", "--window-size=1400,3000",
                                      (out / "report.html").as_uri()], capture_output=True, text=True, timeout=120,
                           check=True)
            keep = os.environ.get("VELMORA_KEEP_SCREENSHOT")
            if keep:
                shutil.copy(shot, keep)
            import matplotlib.image
            pixels = matplotlib.image.imread(str(shot))
        shown = dom.stdout
        self.assertEqual(shown.count("<svg"), 2, "the count chart and the frame-time chart")
        for text in ('id="count-chart"', 'id="frame-time-chart"', "AMD Ryzen 7", "Openbox", DOUBLE_SHA):
            self.assertTrue(text in shown, f"{text} is not on the page")
        counts = shown[shown.index('id="results"'):shown.index("<h2>Frame times")]
        rows = re.findall(r"<tr><td>(P[0-9])</td><td>\((\d)\)</td><td>([^<]*)</td>", counts)
        self.assertEqual(rows, [("P1", "1", "gcc/velmora"), ("P1", "2", "gcc/velmora"),
                                ("P2", "1", "gcc/velmora-single"), ("P2", "2", "gcc/velmora-single")])
        # On the laptop the single-precision build's rounds are 995/1005, 990/1010 and 985/1015: 7 of the 27
        # resamples of three have the smallest as their median and 7 the largest, more than 2.5 % each, so the
        # interval is the least and the most of them, [0.970, 0.990], and below 1.
        self.assertTrue("<td>[0.970, 0.990] slower</td>" in counts, counts)
        self.assertEqual(pixels.shape[:2], (3000, 1400))
        # The first machine's bars are matplotlib's first colour, #1f77b4.
        blue = ((abs(pixels[:, :, 0] - 0x1F / 255) < 0.02) & (abs(pixels[:, :, 1] - 0x77 / 255) < 0.02)
                & (abs(pixels[:, :, 2] - 0xB4 / 255) < 0.02))
        self.assertGreater(int(blue.sum()), 5000)


FAKE_CHECKER = """#!/usr/bin/env python3
import json, sys
arguments = sys.argv[1:]
with open(sys.argv[0] + ".calls", "a") as calls:
    calls.write(json.dumps(arguments) + "\\n")
report = arguments[arguments.index("--report") + 1]
program = arguments[-1]
name = "invalid_report.json" if "fast" in program else "valid_report.json"
if "silent" in program:
    sys.stderr.write("velmora-check: cannot open display\\n")
    sys.exit(2)
document = json.load(open("DATA/" + name))
if "my-velmora" in program:
    # Frame times in the report and the presents in PresentMon's columns, as the checker writes them.
    document["frame_times"] = {"clock": "x_server_ms", "frames": 2, "median_ms": 8, "p99_ms": 40,
                               "p99_9_ms": 40, "low_1_percent_fps": 25, "low_0_1_percent_fps": 25,
                               "longest_ms": 40, "longer_than_twice_median": 1}
    with open(arguments[arguments.index("--frames") + 1], "w") as frames:
        frames.write("Application,ProcessID,TimeInSeconds,MsBetweenPresents\\n"
                     "my-velmora,7,0.000,NA\\nmy-velmora,7,0.008,8.000\\nmy-velmora,7,0.048,40.000\\n")
with open(report, "w") as out:
    json.dump(document, out)
sys.exit(1 if "fast" in program else 0)
"""


class FakeChecker(unittest.TestCase):
    def test_whole_command(self) -> None:
        # The reference is the build under test: the runner takes it from the bin folder
        # named by VELMORA_BIN_DIR, as installed.
        state = os.environ.get("VELMORA_TEST_X_STATE")
        under_test = os.environ.get("VELMORA_BINARY")
        self.assertTrue(state and under_test, "needs VELMORA_TEST_X_STATE and VELMORA_BINARY (ctest sets them)")
        assert under_test is not None and state is not None
        reference = Path(under_test)
        self.assertTrue(reference.is_file(), reference)
        with tempfile.TemporaryDirectory() as folder:
            checker = Path(folder) / "fake-check"
            checker.write_text(FAKE_CHECKER.replace("DATA", str(DATA)))
            checker.chmod(0o755)
            mine, fast, silent = (Path(folder) / n for n in ("my-velmora", "velmora-fast", "velmora-silent"))
            for path in (mine, fast, silent):
                shutil.copy("/bin/true", path)
            arm = Path(folder) / "velmora-arm"
            arm.write_bytes(elf_header(183))
            arm.chmod(0o755)
            done = subprocess.run([str(ROOT / "tools/compare"), "--checker", str(checker), "--rounds", "2",
                                   "--binary", str(mine), "--binary", str(fast), "--binary", str(silent),
                                   "--binary", str(arm), "--out", folder],
                                  capture_output=True, text=True, timeout=120, check=False,
                                  env={**os.environ, "DISPLAY": (Path(state) / "display").read_text().strip(),
                                       "VELMORA_AARCH64_SYSROOT": "/usr/aarch64-linux-gnu",
                                       "VELMORA_BIN_DIR": str(reference.parent)})
            calls = [json.loads(line) for line in Path(str(checker) + ".calls").read_text().splitlines()]
            document = json.loads((Path(folder) / "runs.json").read_text())
        self.assertEqual(done.returncode, cli.EXIT_RUN_FAILED, done.stdout + done.stderr)
        self.assertEqual(len(calls), 10)
        self.assertEqual(calls[0][:1] + calls[0][2:3] + calls[0][4:], ["--report", "--frames", "--run", str(reference)])
        self.assertIn(["--run", "qemu-aarch64", "-L", "/usr/aarch64-linux-gnu", str(arm)],
                      [c[4:] for c in calls])
        # Round 2 starts one build later.
        self.assertEqual([c[-1] for c in calls[5:7]], [str(mine), str(fast)])
        by_build = {(r["build"], r["round"]): r for r in document["runs"]}
        self.assertEqual(by_build[(str(fast), 1)]["verdict"], "invalid")
        self.assertIn("no report from velmora-check (exit status 2): velmora-check: cannot open display",
                      by_build[(str(silent), 1)]["error"])
        self.assertEqual(by_build[(str(mine), 2)]["frames_checked"], 2)
        self.assertEqual((by_build[(str(mine), 1)]["frame_times_ms"], by_build[(str(mine), 1)]["p99_frame_ms"]),
                         ([8.0, 40.0], 40.0))
        self.assertEqual(by_build[(str(fast), 1)]["frame_times_ms"], [])
        timed = next(line for line in done.stdout.splitlines() if line.startswith(f"{mine} ") and " ms" in line)
        self.assertEqual(re.split(r"\s{2,}", timed),
                         [str(mine), "8.0 ms (no interval)", "40.0 ms (no interval)", "25 fps (no interval)", "2"])
        self.assertIn(f"frame times to {folder}/frame_times.png", done.stdout)
        warnings = [line for line in done.stdout.splitlines() if line.startswith("warning: ")]
        self.assertEqual(warnings[-1], "warning: INVALID picture, counts left out of medians and ratios: " + str(fast))


STAND_IN_CHECKER = """#!/usr/bin/python3
import json, os, signal, subprocess, sys, time
arguments = sys.argv[1:]
report = arguments[arguments.index("--report") + 1]
program = os.path.basename(arguments[-1])
folder = os.path.dirname(sys.argv[0])
document = json.load(open("DATA/valid_report.json"))
if "slow" in program and os.path.exists(os.path.join(folder, "hold")):
    if "stubborn" in program:
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
    child = subprocess.Popen(["sleep", "300"])
    with open(os.path.join(folder, "started.part"), "w") as out:
        out.write(f"{os.getpid()} {child.pid}")
    os.replace(os.path.join(folder, "started.part"), os.path.join(folder, "started"))
    time.sleep(300)
if "garbled" in program:
    sys.stdout.buffer.write(b"velmora: \\xff\\xfe\\n")
    sys.stderr.buffer.write(b"velmora-check: \\xc3(\\n")
    sys.exit(2)
if "zero" in program:
    document.update(frame_count=0, result_line="Plasma 10 seconds benchmark - 0")
with open(report, "w") as out:
    json.dump(document, out)
"""

# Makes `import matplotlib` fail as on a machine without python3-matplotlib, whatever is installed.
BLOCK_MATPLOTLIB = """import sys


class NoMatplotlib:
    def find_spec(self, name, path=None, target=None):
        if name.split(".")[0] == "matplotlib":
            raise ModuleNotFoundError(f"No module named {name!r}")
        return None


sys.meta_path.insert(0, NoMatplotlib())
"""


def ended(pid: int, within_s: float = 10.0) -> bool:
    """Whether the process is gone (or a zombie nobody has reaped yet) within the time."""
    for _ in range(int(within_s * 10)):
        try:
            state = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
        except (OSError, IndexError):
            return True
        if state == "Z":
            return True
        time.sleep(0.1)
    return False


class RunnerFaults(unittest.TestCase):
    """The runner with a stand-in checker (no X server, nothing drawn): bad inputs, runs that
    fail in odd ways, an interrupt, a timeout, and no matplotlib."""

    def setUp(self) -> None:
        # The runner insists on the reference build's path; the stand-in checker never runs it.
        self.assertTrue((ROOT / "build/gcc/velmora").exists(), "needs build/gcc/velmora (tools/build_all.sh gcc)")
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.folder = Path(scratch.name)
        self.checker = self.folder / "stand-in-check"
        self.checker.write_text(STAND_IN_CHECKER.replace("DATA", str(DATA)))
        self.checker.chmod(0o755)

    def program(self, name: str) -> Path:
        path = self.folder / name
        shutil.copy("/bin/true", path)
        return path

    def runner(self, *arguments: str) -> list[str]:
        return ["/usr/bin/python3", "-m", "velmora_compare", "--checker", str(self.checker), *arguments]

    def environment(self, first_on_path: Path | None = None) -> dict[str, str]:
        # What compare/with_display.sh gives the runner; the stand-in opens no display.
        path = [str(first_on_path)] if first_on_path else []
        return {**os.environ, "DISPLAY": ":99", "VELMORA_WITH_DISPLAY": "current",
                "PYTHONPATH": ":".join(path + [str(ROOT / "compare")])}

    def test_bad_inputs_end_in_one_line(self) -> None:
        a_file = self.folder / "a-file"
        a_file.write_text("not a folder\n")
        latin1 = self.folder / "latin1.json"
        latin1.write_bytes(b'{"runs": [{"build": "gcc/velmora", "round": 1, "frames": 1000, "error": "\xe9"}]}')
        null_round = self.folder / "null_round.json"
        null_round.write_text(json.dumps({"runs": [{"build": "gcc/velmora", "round": None, "frames": 1000}]}))
        cut = self.folder / "cut.json"
        cut.write_text('{"runs": [{"build": ')
        out = str(self.folder / "out")
        cases: list[tuple[str, list[str], bool, str]] = [
            # name, arguments, has AVX, what the line says
            ("--out names a file", ["--out", str(a_file)], True, f"--out {a_file}: a file, not a folder"),
            ("--out below a file", ["--out", str(a_file / "results")], True, "cannot write there: Not a directory"),
            ("baseline not UTF-8", ["--baseline", str(latin1)], True, "is not UTF-8 text"),
            ("baseline with a null round", ["--baseline", str(null_round)], True,
             "run 1: round is null, not a whole number"),
            ("baseline cut short", ["--baseline", str(cut)], True, "is not JSON"),
            ("checker missing", ["--checker", str(self.folder / "none")], True, "none: no such file"),
            ("checker not executable", ["--checker", str(a_file)], True, "a-file: not an executable file"),
            ("only AVX builds without AVX", ["--builds", "gcc/velmora-avx,clang/velmora-single-avx"], False,
             "no AVX, and every build asked for needs it: gcc/velmora-avx, clang/velmora-single-avx"),
            ("resume without runs", ["--resume"], True, "--resume: no "),
            ("report of a file that is not UTF-8", ["report", str(latin1)], True, "is not UTF-8 text"),
        ]
        if os.geteuid() != 0:  # root writes into read-only folders
            read_only = self.folder / "read-only"
            read_only.mkdir(mode=0o500)
            cases.append(("--out read-only", ["--out", str(read_only)], True, "cannot write there: Permission denied"))
        for name, arguments, avx, text in cases:
            with self.subTest(name), mock.patch.object(cli, "has_avx", return_value=avx):
                argv = arguments if arguments[0] == "report" else [
                    "--checker", str(self.checker), "--builds", "gcc/velmora", "--out", out, *arguments]
                stdout, stderr = io.StringIO(), io.StringIO()
                with contextlib.redirect_stdout(stdout), contextlib.redirect_stderr(stderr):
                    status = cli.main(argv)
                self.assertEqual(status, 2, stderr.getvalue())
                self.assertEqual(len(stderr.getvalue().splitlines()), 1, stderr.getvalue())
                self.assertIn(text, stderr.getvalue())

    def test_count_of_0_and_undecodable_output_are_failed_runs(self) -> None:
        zero, garbled = self.program("velmora-zero"), self.program("velmora-garbled")
        out = self.folder / "out"
        done = subprocess.run(self.runner("--rounds", "1", "--binary", str(zero), "--binary", str(garbled),
                                          "--out", str(out)),
                              capture_output=True, text=True, env=self.environment(), timeout=120, check=False)
        self.assertEqual(done.returncode, cli.EXIT_RUN_FAILED, done.stdout + done.stderr)
        self.assertNotIn("Traceback", done.stdout + done.stderr)
        runs = {r["build"]: r for r in json.loads((out / "runs.json").read_text())["runs"]}
        self.assertEqual(runs["gcc/velmora"]["frames"], 1079)
        self.assertIsNone(runs[str(zero)]["frames"])
        self.assertIn("a count of 0", runs[str(zero)]["error"])
        self.assertIsNone(runs[str(garbled)]["frames"])
        self.assertEqual(runs[str(garbled)]["error"], "no report from velmora-check (exit status 2): "
                                                      "velmora-check: \ufffd(")

    def test_no_matplotlib(self) -> None:
        blocker = self.folder / "blocker"
        blocker.mkdir()
        (blocker / "sitecustomize.py").write_text(BLOCK_MATPLOTLIB)
        probe = subprocess.run(["/usr/bin/python3", "-c", "import matplotlib"], capture_output=True, text=True,
                               env=self.environment(blocker), check=False)
        self.assertIn("No module named 'matplotlib'", probe.stderr)
        out, joined = self.folder / "out", self.folder / "joined"
        compared = subprocess.run(self.runner("--rounds", "1", "--binary", str(self.program("my-velmora")),
                                              "--out", str(out)),
                                  capture_output=True, text=True, env=self.environment(blocker), timeout=120,
                                  check=False)
        reported = subprocess.run([str(ROOT / "tools/compare"), "report", str(out / "runs.json"), "--out",
                                   str(joined)], capture_output=True, text=True, env=self.environment(blocker),
                                  timeout=120, check=False)
        needs = "no chart: the chart needs python3-matplotlib (apt install python3-matplotlib)"
        for name, done in (("compare", compared), ("report", reported)):
            with self.subTest(name):
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                self.assertNotIn("Traceback", done.stdout + done.stderr)
                self.assertIn(needs, done.stdout.splitlines()[-1])
        self.assertEqual(len(json.loads((out / "runs.json").read_text())["runs"]), 2)
        with (out / "runs.csv").open(newline="") as source:
            self.assertEqual(len(list(csv.DictReader(source))), 2)
        self.assertTrue(any(line.startswith("gcc/velmora ") for line in compared.stdout.splitlines()))
        self.assertTrue(any(line.startswith("P1 ") for line in reported.stdout.splitlines()))
        self.assertEqual(sorted(p.name for p in out.iterdir()), ["runs.csv", "runs.json"])
        # The page is written without its charts.
        self.assertEqual([p.name for p in joined.iterdir()], ["report.html"])
        self.assertIn("no chart: the chart needs python3-matplotlib", (joined / "report.html").read_text())

    def started(self) -> tuple[int, int]:
        """The slow stand-in's process and its child, once it has started them."""
        for _ in range(300):
            if (self.folder / "started").exists():
                checker, child = (self.folder / "started").read_text().split()
                return int(checker), int(child)
            time.sleep(0.1)
        self.fail("the slow stand-in did not start")

    def test_interrupt_keeps_finished_runs_and_resume_runs_the_rest(self) -> None:
        mine, slow = self.program("my-velmora"), self.program("velmora-slow")
        out = self.folder / "out"
        arguments = self.runner("--rounds", "2", "--binary", str(mine), "--binary", str(slow), "--out", str(out))
        (self.folder / "hold").touch()
        with subprocess.Popen(arguments, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              env=self.environment()) as runner:
            checker, child = self.started()  # round 1: the reference and mine have finished
            runner.send_signal(signal.SIGINT)
            stdout, stderr = runner.communicate(timeout=60)
        self.assertEqual(runner.returncode, cli.EXIT_INTERRUPTED, stdout + stderr)
        self.assertNotIn("Traceback", stderr)
        last = stderr.splitlines()[-1]
        self.assertTrue(last.startswith(f"interrupted: 2 of 6 runs finished, kept in {out / 'runs.json'} and "
                                        f"{out / 'runs.csv'}"), last)
        self.assertIn(f"report {out / 'runs.json'}` reports on them", last)
        self.assertIn("--resume runs the rest", last)
        self.assertTrue(ended(checker) and ended(child), "the interrupted checker's group is still running")
        document = json.loads((out / "runs.json").read_text())
        self.assertFalse(document["complete"])
        self.assertEqual([(r["build"], r["round"], r["frames"]) for r in document["runs"]],
                         [("gcc/velmora", 1, 1079), (str(mine), 1, 1079)])
        with (out / "runs.csv").open(newline="") as source:
            self.assertEqual([r["build"] for r in csv.DictReader(source)], ["gcc/velmora", str(mine)])
        # The report reads what was kept.
        self.assertEqual(output.read_runs_file(out / "runs.json").runs[1].frames, 1079)

        (self.folder / "hold").unlink()
        resumed = subprocess.run(arguments + ["--resume"], capture_output=True, text=True, env=self.environment(),
                                 timeout=120, check=False)
        self.assertEqual(resumed.returncode, cli.EXIT_OK, resumed.stdout + resumed.stderr)
        self.assertIn("2 of 6 runs kept", resumed.stdout.splitlines()[0])
        document = json.loads((out / "runs.json").read_text())
        self.assertTrue(document["complete"])
        self.assertEqual(sorted((r["build"], r["round"]) for r in document["runs"]),
                         sorted(itertools.product(["gcc/velmora", str(mine), str(slow)], [1, 2])))
        self.assertEqual([s["runs"] for s in document["summaries"]], [2, 2, 2])

    def test_timeout_ends_the_checkers_whole_group(self) -> None:
        (self.folder / "hold").touch()
        for name in ("velmora-slow", "velmora-slow-stubborn"):  # the stubborn one ignores SIGTERM
            with self.subTest(name), mock.patch.object(launch, "NATIVE_TIMEOUT_S", 2), \
                    mock.patch.object(launch, "GRACE_S", 1):
                (self.folder / "started").unlink(missing_ok=True)
                build = Build(name, "own", name, self.program(name), Launcher.NATIVE)
                started = time.monotonic()
                run = launch.run_beside_checker(self.checker, build, 1, dict(os.environ))
                elapsed = time.monotonic() - started
                checker, child = self.started()
                self.assertEqual(run.error, "did not finish in 2 s: velmora-check and its program were ended")
                self.assertLess(elapsed, 2 + 2 * 1 + 3)
                self.assertTrue(ended(checker) and ended(child, within_s=1), "the checker's group is still running")


# The project's builds for this machine, written out, and whether the processor has AVX, read
# from /proc/cpuinfo here rather than by the runner.
X86_64_BUILDS = ["gcc/velmora", "gcc/velmora-single", "gcc/velmora-avx", "gcc/velmora-single-avx",
                 "clang/velmora", "clang/velmora-single", "clang/velmora-avx", "clang/velmora-single-avx"]
AARCH64_BUILDS = ["gcc/velmora", "gcc/velmora-single", "clang/velmora", "clang/velmora-single"]


def processor_has_avx() -> bool:
    with open("/proc/cpuinfo") as cpuinfo:
        return any(line.startswith("flags") and "avx" in line.split(":", 1)[1].split() for line in cpuinfo)


class RealRun(unittest.TestCase):
    def test_one_round_of_every_build_and_a_wrong_one(self) -> None:
        state = os.environ.get("VELMORA_TEST_X_STATE")
        wrong = os.environ.get("VELMORA_FAST_MATH")
        self.assertTrue(state and wrong, "needs VELMORA_TEST_X_STATE and VELMORA_FAST_MATH (ctest sets them)")
        assert state is not None and wrong is not None
        display = (Path(state) / "display").read_text().strip()
        names = AARCH64_BUILDS if os.uname().machine == "aarch64" else X86_64_BUILDS
        self.assertEqual(builds.project_build_names(machine()), names)
        with tempfile.TemporaryDirectory() as folder:
            done = subprocess.run([str(ROOT / "tools/compare"), "--rounds", "1", "--builds", ",".join(names),
                                   "--binary", wrong, "--out", folder],
                                  capture_output=True, text=True, env={**os.environ, "DISPLAY": display},
                                  timeout=280, check=False)
            document = json.loads((Path(folder) / "runs.json").read_text())
            self.assertTrue((Path(folder) / "frames.png").read_bytes().startswith(b"\x89PNG"))
            with (Path(folder) / "runs.csv").open(newline="") as source:
                rows = list(csv.DictReader(source))
        # An invalid run makes the comparison fail, and the last warning names it.
        self.assertEqual(done.returncode, cli.EXIT_RUN_FAILED, done.stdout + done.stderr)
        verdicts = {r["build"]: r["verdict"] for r in document["runs"]}
        expected = {b: "valid" for b in names if processor_has_avx() or not b.endswith("-avx")}
        expected[wrong] = "invalid"
        self.assertEqual(verdicts, expected, done.stdout)
        self.assertTrue(all(r["frames"] and r["frames"] > 0 for r in document["runs"]))
        self.assertTrue(all(r["frames_checked"] >= 1 for r in document["runs"]), done.stdout)
        self.assertTrue(next(r for r in document["runs"] if r["build"] == wrong)["verdict_line"].startswith(
            "picture INVALID: "))
        self.assertEqual({r["build"]: r["verdict"] for r in rows}, expected)
        self.assertEqual(document["context"]["presentation"], "shared memory")
        self.assertIsNone(next(s for s in document["summaries"] if s["build"] == wrong)["median"])
        warnings = [line for line in done.stdout.splitlines() if line.startswith("warning: ")]
        self.assertEqual(warnings[-1], "warning: INVALID picture, counts left out of medians and ratios: " + wrong)


class WindowsBeside(unittest.TestCase):
    def test_windows_builds_beside_the_reference(self) -> None:
        state = os.environ.get("VELMORA_TEST_X_STATE")
        folders = [Path(p) for p in os.environ.get("WINDOWS_BUILDS", "").split(":") if p]
        self.assertTrue(state and folders, "needs VELMORA_TEST_X_STATE and WINDOWS_BUILDS (ctest sets them)")
        self.assertIsNotNone(shutil.which("wine"), "needs wine")
        # The Linux reference is the build under test, taken from its folder as installed.
        under_test = os.environ.get("VELMORA_BINARY")
        self.assertTrue(under_test, "needs VELMORA_BINARY (ctest sets it)")
        assert state is not None and under_test is not None
        exes = [str(folders[0] / "velmora.exe"), str(folders[-1] / "velmora-single.exe")]
        before = set(Path(tempfile.gettempdir()).glob("velmora-wine-*"))
        with tempfile.TemporaryDirectory() as folder:
            done = subprocess.run([str(ROOT / "tools/compare"), "--rounds", "1", "--builds", "velmora",
                                   "--binary", exes[0], "--binary", exes[1], "--out", folder],
                                  capture_output=True, text=True, timeout=360, check=False,
                                  env={**os.environ, "DISPLAY": (Path(state) / "display").read_text().strip(),
                                       "VELMORA_AARCH64_SYSROOT": "/usr/aarch64-linux-gnu",
                                       "VELMORA_BIN_DIR": str(Path(under_test).parent)})
            document = json.loads((Path(folder) / "runs.json").read_text())
            with (Path(folder) / "runs.csv").open(newline="") as source:
                rows = list(csv.DictReader(source))
        self.assertEqual(done.returncode, cli.EXIT_OK, done.stdout + done.stderr)
        runs = {r["build"]: r for r in document["runs"]}
        for exe in exes:
            with self.subTest(exe):
                self.assertEqual(runs[exe]["verdict"], "valid")
                self.assertGreater(runs[exe]["frames"], 0)
                self.assertTrue(runs[exe]["presentation"].startswith("Direct3D 9"), runs[exe]["startup"])
                self.assertEqual(runs[exe]["allowance"], "foreign_sinf")
        self.assertEqual({r["build"]: r["verdict"] for r in rows}, {b: "valid" for b in runs})
        self.assertIn(exes[1], done.stdout.split("\n\n")[-1])  # in the table
        # The private WINEPREFIX is gone, and no wineserver of it is left.
        self.assertEqual(set(Path(tempfile.gettempdir()).glob("velmora-wine-*")) - before, set())


def load_tests(loader: unittest.TestLoader, tests: unittest.TestSuite, pattern: str | None) -> unittest.TestSuite:
    """Every test of the module but WindowsBeside, which has a ctest test of its own
    (compare_test.WindowsBeside) where the Windows builds are made."""
    return unittest.TestSuite(suite for suite in tests
                              if not any(isinstance(case, WindowsBeside) for case in cast(unittest.TestSuite, suite)))


if __name__ == "__main__":
    unittest.main()
