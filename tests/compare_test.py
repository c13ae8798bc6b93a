"""The comparison runner: reading result lines, statistics, the files it writes read back
by real parsers, and one short real run on two builds under the tests' X server."""

import csv
import importlib.util
import json
import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
module_source = importlib.util.spec_from_file_location("velmora_compare", ROOT / "tools/velmora_compare.py")
compare = importlib.util.module_from_spec(module_source)
sys.modules["velmora_compare"] = compare
module_source.loader.exec_module(compare)

STARTUP = ("velmora: single precision, x86-64 AVX, clang 14.0.6, flags -O3 -DNDEBUG -ffp-contract=off -mavx; "
           "X11 display :1 (depth 24), presented by the X server through shared memory (2 images)")
PREFIX = STARTUP[:STARTUP.index("presented by")]
VALID = "picture valid: last frame (A=33, B=11) exact, 919601 pixels"
INVALID = "picture INVALID: 73 pixels differ from the last frame (A=22, B=9), first at (942, 7): got #d155fd, " \
          "expected #da4ffd"


class ParseOutput(unittest.TestCase):
    def test_cases(self):
        result = "Plasma 10 seconds benchmark - 1079"
        cases = [
            # name, stdout, exit status, stderr, frames, error contains, verdict
            ("valid", f"{STARTUP}\n{result}\n{VALID}\n", 0, "", 1079, "", "valid"),
            ("invalid keeps its count", f"{STARTUP}\n{result}\n{INVALID}\n", 1, "", 1079, "", "invalid"),
            ("not validated", f"{STARTUP}\n{result}\npicture not validated: another window covers the picture\n",
             2, "", 1079, "", "not validated"),
            ("missing result", f"{STARTUP}\npicture not validated: no result caption in time\n", 2, "", None,
             "0 result lines", "not validated"),
            ("two results", f"{STARTUP}\n{result}\n{result}\n{VALID}\n", 0, "", None, "2 result lines", "valid"),
            ("extra text after the count", f"{STARTUP}\n{result} fps\n{VALID}\n", 0, "", None, "0 result lines",
             "valid"),
            ("extra line", f"{STARTUP}\nhello\n{result}\n{VALID}\n", 0, "", None, "unexpected output", "valid"),
            ("no verdict", f"{STARTUP}\n{result}\n", 0, "", None, "no verdict", ""),
            ("crash", f"{STARTUP}\n", -11, "", None, "signal 11", ""),
            ("velmora failed", "picture not validated: the program ended with status 1\n", 2,
             "velmora: XOpenDisplay failed: cannot open display :9\n", None,
             "status 1: velmora: XOpenDisplay failed", "not validated"),
            ("timed out", f"{STARTUP}\n", None, "", None, "did not finish", ""),
        ]
        for name, stdout, status, stderr, frames, error, verdict in cases:
            with self.subTest(name):
                fields = compare.parse_output(stdout, status, stderr)
                self.assertEqual(fields["frames"], frames)
                self.assertIn(error, fields["error"])
                self.assertEqual(fields["verdict"], verdict)
                if frames is None:
                    self.assertTrue(fields["error"])
        self.assertEqual(compare.parse_output(f"{STARTUP}\n{result}\n{INVALID}\n", 1)["pixels_differing"], 73)

    def test_startup_line_fields(self):
        fields = compare.parse_output(f"{STARTUP}\nPlasma 10 seconds benchmark - 3\n{VALID}\n", 0)
        self.assertEqual((fields["precision"], fields["isa"], fields["compiler_version"]),
                         ("single", "AVX", "clang 14.0.6"))
        self.assertEqual(fields["flags"], "-O3 -DNDEBUG -ffp-contract=off -mavx")
        self.assertEqual(fields["presentation"], "shared memory")

    def test_presentation_paths(self):
        cases = [
            ("presented by the X server through shared memory (2 images)", "shared memory"),
            ("presented by the X server over the connection (no shared memory: MIT-SHM missing)",
             "connection (MIT-SHM missing)"),
            ("presented by the X server over the connection (no shared memory: attach refused, BadAccess (attempt "
             "to access private resource denied))", "connection (attach refused)"),
        ]
        for text, path in cases:
            with self.subTest(path):
                fields = compare.parse_output(f"{PREFIX}{text}\nPlasma 10 seconds benchmark - 3\n{VALID}\n", 0)
                self.assertEqual(fields["presentation"], path)


def run(build, frames, round_number=1, verdict="valid"):
    compiler, _, program = build.partition("/")
    return compare.Run(build=build, compiler=compiler, program=program, round=round_number, exit_status=0,
                       frames=frames, verdict=verdict)


class Statistics(unittest.TestCase):
    def test_known_samples(self):
        reference = compare.summarise("gcc/velmora", [run("gcc/velmora", f) for f in (1000, 1040, 980)])
        self.assertEqual((reference.median, reference.minimum, reference.maximum), (1000, 980, 1040))
        self.assertAlmostEqual(reference.spread_percent, 6.0)
        even = compare.summarise("clang/velmora", [run("clang/velmora", f) for f in (1100, 1200, 1300, 1400)])
        self.assertEqual(even.median, 1250)
        self.assertAlmostEqual(even.spread_percent, 24.0)
        failed = compare.summarise("gcc/velmora-avx", [run("gcc/velmora-avx", None), run("gcc/velmora-avx", 900)])
        self.assertEqual((failed.median, failed.failures), (900, 1))
        summaries = compare.with_ratios([reference, even, failed])
        self.assertEqual([s.ratio for s in summaries], [1.0, 1.25, 0.9])
        self.assertIn("1 failed", compare.format_table(summaries))

    def test_invalid_runs_are_left_out_of_the_median_and_marked(self):
        runs = [run("gcc/velmora", 1000), run("gcc/velmora", 5000, verdict="invalid"), run("gcc/velmora", 1100),
                run("gcc/velmora", 1050, verdict="not validated")]
        summary = compare.summarise("gcc/velmora", runs)
        self.assertEqual((summary.median, summary.maximum, summary.invalid, summary.not_validated),
                         (1050, 1100, 1, 1))
        only_invalid = compare.with_ratios([summary, compare.summarise("own", [run("own", 9000, verdict="invalid")])])
        self.assertIsNone(only_invalid[1].median)
        self.assertIsNone(only_invalid[1].ratio)
        self.assertEqual(only_invalid[1].invalid_median, 9000)
        table = compare.format_table(only_invalid)
        self.assertIn("INVALID x1", table.splitlines()[2])

    def test_no_reference_gives_no_ratio(self):
        only = compare.with_ratios([compare.summarise("clang/velmora", [run("clang/velmora", 10)])])
        self.assertIsNone(only[0].ratio)


class Files(unittest.TestCase):
    def test_json_and_csv_read_back(self):
        runs = [run("gcc/velmora", 1000, 1), run("gcc/velmora", None, 2)]
        runs[1].error = "exit status 1: no display, with a comma"
        summaries = compare.with_ratios([compare.summarise("gcc/velmora", runs)])
        with tempfile.TemporaryDirectory() as folder:
            compare.write_json(Path(folder) / "runs.json", {"cpu_model": "test"}, runs, summaries, ["careful"])
            compare.write_csv(Path(folder) / "runs.csv", runs)
            document = json.loads((Path(folder) / "runs.json").read_text())
            with (Path(folder) / "runs.csv").open(newline="") as source:
                rows = list(csv.DictReader(source))
        self.assertEqual(document["context"]["cpu_model"], "test")
        self.assertEqual(document["warnings"], ["careful"])
        self.assertEqual([r["frames"] for r in document["runs"]], [1000, None])
        self.assertEqual(document["summaries"][0]["median"], 1000)
        self.assertEqual(len(rows), 2)
        self.assertEqual(rows[0]["build"], "gcc/velmora")
        self.assertEqual(rows[0]["frames"], "1000")
        self.assertEqual(rows[1]["error"], "exit status 1: no display, with a comma")


class RealRun(unittest.TestCase):
    def test_one_round_of_every_build_and_a_wrong_one(self):
        state = os.environ.get("VELMORA_TEST_X_STATE")
        wrong = os.environ.get("VELMORA_FAST_MATH")
        if not state or not wrong:
            self.skipTest("needs the tests' X server and the -ffast-math build")
        display = (Path(state) / "display").read_text().strip()
        builds = ",".join(f"{c}/{p}" for c in compare.COMPILERS for p in compare.PROGRAMS)
        with tempfile.TemporaryDirectory() as folder:
            done = subprocess.run([str(ROOT / "tools/compare"), "--rounds", "1", "--builds", builds,
                                   "--binary", wrong, "--out", folder],
                                  capture_output=True, text=True, env={**os.environ, "DISPLAY": display},
                                  timeout=280, check=False)
            document = json.loads((Path(folder) / "runs.json").read_text())
            self.assertTrue((Path(folder) / "frames.png").read_bytes().startswith(b"\x89PNG"))
            with (Path(folder) / "runs.csv").open(newline="") as source:
                rows = list(csv.DictReader(source))
        # An invalid run makes the comparison fail, and the last warning names it.
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        verdicts = {r["build"]: r["verdict"] for r in document["runs"]}
        expected = {b: "valid" for b in builds.split(",") if compare.has_avx() or not b.endswith("-avx")}
        expected[wrong] = "invalid"
        self.assertEqual(verdicts, expected, done.stdout)
        self.assertTrue(all(r["frames"] and r["frames"] > 0 for r in document["runs"]))
        self.assertGreater(next(r for r in document["runs"] if r["build"] == wrong)["pixels_differing"], 0)
        self.assertEqual({r["build"]: r["verdict"] for r in rows}, expected)
        self.assertEqual(document["context"]["presentation"], "shared memory")
        wrong_summary = next(s for s in document["summaries"] if s["build"] == wrong)
        self.assertIsNone(wrong_summary["median"])
        warnings = [line for line in done.stdout.splitlines() if line.startswith("warning: ")]
        self.assertEqual(warnings[-1], "warning: INVALID picture, counts left out of medians and ratios: " + wrong)


if __name__ == "__main__":
    unittest.main()
