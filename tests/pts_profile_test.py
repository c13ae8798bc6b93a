"""The Phoronix Test Suite profile in pts/velmora: its XML files against the elements, order and
values of PTS's published schema, the installer's folders and archive, and the wrapper that
install.sh writes, run as PTS runs it (HOME the install folder, LOG_FILE set) against prebuilt
binaries, read back with PTS's OutputTemplate/LineHint rule and its one-line footnote rule.

Environment for the wrapper runs: VELMORA_TEST_X_STATE, VELMORA_BINARY, VELMORA_CHECK,
VELMORA_FAST_MATH."""

import hashlib
import os
import re
import shutil
import subprocess
import tarfile
import tempfile
import unittest
from pathlib import Path
from xml.etree import ElementTree

ROOT = Path(__file__).resolve().parent.parent
PROFILE = ROOT / "pts" / "velmora"
INSTALLER = ROOT / "tools" / "install_pts_profile.sh"


def pts_result(log: str, template: str, line_hint: str) -> str | None:
    """PTS's rule: the line that holds LineHint is split at spaces as the OutputTemplate is,
    and the result is the word in the place of #_RESULT_#, less the template's text around
    the key in that word."""
    lines = [line for line in log.splitlines() if line_hint in line]
    if len(lines) != 1:
        return None
    words, line_words = template.split(" "), lines[0].split(" ")
    place = next(i for i, word in enumerate(words) if "#_RESULT_#" in word)
    if place >= len(line_words):
        return None
    before, _, after = words[place].partition("#_RESULT_#")
    word = line_words[place]
    if not (word.startswith(before) and word.endswith(after)):
        return None
    return word[len(before):len(word) - len(after)] if after else word[len(before):]


# PTS's schemas for test profiles, written out by hand from phoronix-test-suite's
# pts-core/openbenchmarking.org/schemas/test-profile.xsd, results-parser.xsd,
# test-profile-downloads.xsd and types.xsd: each element's children in the order of its
# xs:sequence (each at most once unless named in REPEATED), those without minOccurs="0"
# (REQUIRED), and the enumerations and limits of the types the profile uses.
SCHEMA: dict[str, tuple[str, ...]] = {
    "test-definition": ("TestInformation", "TestProfile", "TestSettings"),
    "TestInformation": ("Title", "AppVersion", "Description", "ResultScale", "Proportion", "ResultQuantifier",
                        "DisplayFormat", "SubTitle", "Executable", "TimesToRun", "IgnoreRuns",
                        "InstallationAgreement", "PreInstallMessage", "PostInstallMessage"),
    "TestProfile": ("Version", "SupportedPlatforms", "SoftwareType", "TestType", "License", "Status",
                    "SupportedArchitectures", "ExternalDependencies", "Extends", "RequiresRoot", "EnvironmentSize",
                    "EnvironmentTestingSize", "EstimatedTimePerRun", "ProjectURL", "RequiresCoreVersionMin",
                    "RequiresCoreVersionMax", "InternalTags", "Maintainer", "AllowResultsSharing", "AutoSaveResults",
                    "SystemDependencies"),
    "results-definition": ("ResultsParser", "ImageParser", "SystemMonitor", "ExtraData"),
    "ResultsParser": ("OutputTemplate", "MatchToTestArguments", "ResultKey", "LineHint", "LineBeforeHint",
                      "LineAfterHint", "ResultBeforeString", "ResultAfterString", "StripFromResult",
                      "StripResultPostfix", "MultiMatch", "DivideResultBy", "DivideResultDivisor", "MultiplyResultBy",
                      "ResultScale", "ResultProportion", "DisplayFormat", "ResultPrecision", "ArgumentsDescription",
                      "AppendToArgumentsDescription", "FileFormat", "TurnCharsToSpace", "DeleteOutputBefore",
                      "DeleteOutputAfter"),
    "downloads": ("Downloads",),
    "Downloads": ("Package",),
    "Package": ("URL", "MD5", "SHA256", "FileName", "FileSize", "PlatformSpecific", "ArchitectureSpecific"),
}
REPEATED = {"ResultsParser", "ImageParser", "SystemMonitor", "ExtraData", "Package"}
REQUIRED = {"test-definition": {"TestProfile"}, "TestProfile": {"Version"}, "ResultsParser": {"OutputTemplate"},
            "downloads": {"Downloads"}, "Downloads": {"Package"}}
ENUMERATIONS = {
    "Proportion": {"LIB", "HIB", "ABSTRACT", ""},
    "ResultProportion": {"LIB", "HIB", "ABSTRACT", ""},
    "DisplayFormat": {"NO_RESULT", "BAR_GRAPH", "LINE_GRAPH", "SCATTER_PLOT", "PASS_FAIL", "MULTI_PASS_FAIL",
                      "IMAGE_COMPARISON", "BAR_ANALYZE_GRAPH"},
    "TestType": {"System", "Processor", "Disk", "Graphics", "Memory", "Network", "Other"},
    "SoftwareType": {"BaseTestProfile", "Utility", "Simulator", "Scientific", "Benchmark", "Application", "Game"},
    "License": {"Free", "Non-Free", "Retail", "Restricted"},
    "Status": {"Verified", "Unverified", "Private", "Broken", "Experimental", "Deprecated"},
}
PATTERNS = {
    "Version": r"[0-9]\.[0-9]{1,2}\.[0-9]{1,2}",  # VersionString
    "Title": r".{2,50}",  # TitleString
    "Description": r"(?s).{0,2048}",  # DescriptionString
    "ProjectURL": r"https?://.{4,}",  # URLString: http:// or https://, 12 characters at least
    "SupportedPlatforms": r".{0,95}",  # PlatformString
    "TimesToRun": r"[1-9][0-9]*",  # an integer of 1 at least
    "EnvironmentSize": r"[0-9]+(\.[0-9]+)?",  # PositiveDecimal
    "FileSize": r"[1-9][0-9]*",  # an integer of 1 at least
    "SHA256": r"[0-9a-f]{64}",
}


def schema_faults(element: ElementTree.Element, name: str) -> list[str]:
    """What in `element` (known to the schema as `name`) PTS's schema does not allow: unknown or
    repeated children, children out of the sequence's order, required ones missing, values
    outside their type; its children are checked likewise."""
    allowed = SCHEMA[name]
    faults = []
    tags = [child.tag for child in element]
    for tag in tags:
        if tag not in allowed:
            faults.append(f"{name}: {tag} is no element of the schema")
        elif tags.count(tag) > 1 and tag not in REPEATED:
            faults.append(f"{name}: {tag} more than once")
    places = [allowed.index(tag) for tag in tags if tag in allowed]
    if places != sorted(places):
        faults.append(f"{name}: children in the order {tags}, not the schema's {[t for t in allowed if t in tags]}")
    faults += [f"{name}: no {tag}" for tag in REQUIRED.get(name, set()) - set(tags)]
    for child in element:
        text = (child.text or "").strip()
        if child.tag in ENUMERATIONS and text not in ENUMERATIONS[child.tag]:
            faults.append(f"{name}/{child.tag}: {text!r} is not one of the schema's values")
        if child.tag in PATTERNS and not re.fullmatch(PATTERNS[child.tag], text):
            faults.append(f"{name}/{child.tag}: {text[:40]!r} is not of the schema's form")
        if child.tag in SCHEMA:
            faults += schema_faults(child, child.tag)
    return faults


def parsers() -> list[dict[str, str]]:
    tree = ElementTree.parse(PROFILE / "results-definition.xml")
    return [{child.tag: (child.text or "") for child in parser} for parser in tree.getroot().iter("ResultsParser")]


class ProfileFiles(unittest.TestCase):
    def test_against_pts_schema(self) -> None:
        files = [("test-definition.xml", "test-definition"), ("results-definition.xml", "results-definition"),
                 ("downloads.xml", "downloads")]
        for file_name, name in files:
            with self.subTest(file_name):
                root = ElementTree.parse(PROFILE / file_name).getroot()
                self.assertEqual(root.tag, "PhoronixTestSuite")
                faults = schema_faults(root, name)
                if file_name == "downloads.xml":
                    # The installer writes the archive's size and hash over these placeholders.
                    self.assertEqual(faults, ["Package/SHA256: 'SHA256_OF_THE_ARCHIVE' is not of the schema's form",
                                              "Package/FileSize: '0' is not of the schema's form"])
                else:
                    self.assertEqual(faults, [])

    def test_schema_check_catches_faults(self) -> None:
        cases = [
            ("<PhoronixTestSuite><ResultsParser><LineHint>a</LineHint><OutputTemplate>a #_RESULT_#</OutputTemplate>"
             "</ResultsParser></PhoronixTestSuite>", "results-definition", "not the schema's"),
            ("<PhoronixTestSuite><ResultsParser><OutputTemplate>x</OutputTemplate><ResultProportion>MIB"
             "</ResultProportion></ResultsParser></PhoronixTestSuite>", "results-definition", "'MIB' is not one of"),
            ("<PhoronixTestSuite><TestProfile><Version>1.0</Version></TestProfile></PhoronixTestSuite>",
             "test-definition", "'1.0' is not of the schema's form"),
            ("<PhoronixTestSuite><TestInformation><Title>v</Title><Colour>red</Colour></TestInformation>"
             "</PhoronixTestSuite>", "test-definition", "Colour is no element"),
            ("<PhoronixTestSuite><TestInformation/></PhoronixTestSuite>", "test-definition", "no TestProfile"),
        ]
        for document, name, fault in cases:
            with self.subTest(fault):
                self.assertTrue(any(fault in f for f in schema_faults(ElementTree.fromstring(document), name)),
                                schema_faults(ElementTree.fromstring(document), name))

    def test_elements_pts_reads(self) -> None:
        definition = ElementTree.parse(PROFILE / "test-definition.xml").getroot()
        self.assertEqual(definition.tag, "PhoronixTestSuite")
        information, test_profile = definition.find("TestInformation"), definition.find("TestProfile")
        assert information is not None and test_profile is not None
        info = {child.tag: child.text for child in information}
        profile = {child.tag: child.text for child in test_profile}
        self.assertEqual((info["Title"], info["ResultScale"], info["Proportion"]), ("velmora", "Frames", "HIB"))
        self.assertTrue(info["Description"])
        self.assertRegex(profile["Version"] or "", r"^[0-9]+\.[0-9]+\.[0-9]+$")
        self.assertEqual((profile["SupportedPlatforms"], profile["TestType"], profile["License"]),
                         ("Linux", "Graphics", "Free"))

        results = parsers()
        self.assertEqual(len(results), 3)
        count, verdict, p99 = results
        self.assertIn("#_RESULT_#", count["OutputTemplate"])
        self.assertIn(count["LineHint"], count["OutputTemplate"])
        self.assertNotIn("DisplayFormat", count)  # a bar graph: more is better
        self.assertEqual((count["ResultScale"], count["ResultProportion"]), ("Frames", "HIB"))
        # PTS takes a parser's scale and proportion only when it names them; without, the
        # PASS/FAIL result was shown in frames, higher is better.
        self.assertEqual((verdict["DisplayFormat"], verdict["ResultProportion"]), ("PASS_FAIL", "ABSTRACT"))
        self.assertNotEqual(verdict["ResultScale"], "Frames")
        self.assertEqual((p99["ResultScale"], p99["ResultProportion"]), ("ms", "LIB"))  # fewer is better
        self.assertIn(p99["LineHint"], p99["OutputTemplate"])

        package = ElementTree.parse(PROFILE / "downloads.xml").getroot().find("Downloads/Package")
        assert package is not None
        self.assertEqual({child.tag for child in package}, {"URL", "SHA256", "FileName", "FileSize"})
        self.assertEqual(package.findtext("FileName"), "velmora-source.tar.gz")

    def test_nothing_names_one_processor_family(self) -> None:
        # The profile builds natively wherever velmora builds, ARM included.
        for path in sorted(PROFILE.iterdir()):
            with self.subTest(path.name):
                self.assertIsNone(re.search(r"x86|amd64|i[3-6]86|avx|sse|aarch64|arm64", path.read_text(), re.I))

    def test_output_template_rule(self) -> None:
        count = parsers()[0]
        log = ("velmora: double precision, x86-64 SSE2, gcc 12.2.0; X11 display :1 (depth 24), presented by the X "
               "server through shared memory (2 images)\nPlasma 10 seconds benchmark - 1163\n"
               "picture valid: 21 frames checked (the last: A=30, B=24), 919601 pixels each, exact\n")
        self.assertEqual(pts_result(log, count["OutputTemplate"], count["LineHint"]), "1163")
        self.assertIsNone(pts_result("picture not validated: no window\n", count["OutputTemplate"], count["LineHint"]))


class Installer(unittest.TestCase):
    def test_where_pts_looks(self) -> None:
        with tempfile.TemporaryDirectory() as home:
            environment = {k: v for k, v in os.environ.items() if k != "PTS_USER_PATH_OVERRIDE"}
            cases: list[tuple[dict[str, str], str]] = [
                ({"PTS_USER_PATH_OVERRIDE": "/srv/pts"}, "/srv/pts/"),
                ({"PTS_USER_PATH_OVERRIDE": "/srv/pts/"}, "/srv/pts/"),
                ({}, "/var/lib/phoronix-test-suite/" if os.geteuid() == 0 and os.access("/var/lib", os.W_OK)
                 else f"{home}/.phoronix-test-suite/"),
            ]
            for extra, folder in cases:
                with self.subTest(extra):
                    done = subprocess.run(["bash", str(INSTALLER), "--where"], capture_output=True, text=True,
                                          env={**environment, "HOME": home, **extra}, check=True)
                    self.assertEqual(done.stdout.strip(), folder)

    def test_profile_and_archive(self) -> None:
        with tempfile.TemporaryDirectory() as folder:
            subprocess.run(["bash", str(INSTALLER)], capture_output=True, check=True,
                           env={**os.environ, "PTS_USER_PATH_OVERRIDE": folder})
            profile = Path(folder) / "test-profiles/local/velmora"
            archive = Path(folder) / "download-cache/velmora-source.tar.gz"
            self.assertEqual(sorted(p.name for p in profile.iterdir()),
                             ["downloads.xml", "install.sh", "results-definition.xml", "test-definition.xml"])
            self.assertTrue(os.access(profile / "install.sh", os.X_OK))
            package = ElementTree.parse(profile / "downloads.xml").getroot().find("Downloads/Package")
            assert package is not None
            data = archive.read_bytes()
            self.assertEqual(package.findtext("SHA256"), hashlib.sha256(data).hexdigest())
            self.assertEqual(package.findtext("FileSize"), str(len(data)))
            for file_name, name in (("downloads.xml", "downloads"), ("test-definition.xml", "test-definition")):
                self.assertEqual(schema_faults(ElementTree.parse(profile / file_name).getroot(), name), [])
            with tarfile.open(archive) as source:
                names = source.getnames()
            self.assertIn("velmora/CMakeLists.txt", names)
            self.assertIn("velmora/check/velmora_check.cpp", names)


# Called as the wrapper calls it: --report FILE --run PROGRAM.
FAKE_CHECKER = """#!/bin/sh
echo '{"provenance": {\n    "program": {"file": "velmora", "sha256": "%s", "build": null},' > "$2"
echo 'velmora: double precision, a build; X11 display :1'
echo 'Plasma 10 seconds benchmark - 1163'
echo 'picture valid: 21 frames checked (the last: A=30, B=24), 919601 pixels each, exact; %s'
echo '%s'
exit %d
"""
FAKE_SHA256 = "5e" * 32


class WrapperLines(unittest.TestCase):
    """The wrapper's own lines from a checker's output, with a stand-in checker."""

    def wrapper_log(self, count_check: str, frame_times_line: str, status: int = 0) -> tuple[str, str, str]:
        """(log, test-exit-status, footnote) of one run of the wrapper."""
        with tempfile.TemporaryDirectory() as folder:
            install, prebuilt = Path(folder) / "install", Path(folder) / "prebuilt"
            install.mkdir()
            prebuilt.mkdir()
            (prebuilt / "velmora").write_text("")
            (prebuilt / "velmora-check").write_text(FAKE_CHECKER % (FAKE_SHA256, count_check, frame_times_line,
                                                                    status))
            for path in prebuilt.iterdir():
                path.chmod(0o755)
            shutil.copy(PROFILE / "install.sh", install)
            environment = {**os.environ, "HOME": str(install), "VELMORA_PREBUILT_DIR": str(prebuilt),
                           "LOG_FILE": str(Path(folder) / "velmora.log")}
            subprocess.run(["sh", "install.sh"], cwd=install, env=environment, check=True, timeout=60)
            subprocess.run(["./velmora"], cwd=install, env=environment, check=True, timeout=60)
            return ((Path(folder) / "velmora.log").read_text(), (install / "test-exit-status").read_text().strip(),
                    (install / "pts-footnote").read_text())

    def test_result_lines_status_and_footnote(self) -> None:
        p99, verdict = parsers()[2], parsers()[1]
        confirmed = "count confirmed: 1163 presents seen by the X server"
        unconfirmed = "count not confirmed: the X server has no DAMAGE extension"
        timed = ("frame times: median 9.0 ms, 99th percentile 12.5 ms, 1 % low 79 fps, longest 25.0 ms, "
                 "2 longer than twice the median")
        untimed = "frame times: not measured: the X server has no DAMAGE extension"
        cases = [
            # the verdict's count check, the frame-times line, velmora-check's exit status,
            # the 99th percentile PTS reads, PASS or FAIL, the run's exit status
            (confirmed, timed, 0, "12.5", "PASS", "0"),
            # A checker that exits 0 for a count it did not confirm, and one that exits 3.
            (unconfirmed, untimed, 0, None, "FAIL", "3"),
            (unconfirmed, untimed, 3, None, "FAIL", "3"),
        ]
        for count_check, line, checker_status, expected, outcome, status in cases:
            with self.subTest(count_check=count_check, checker_status=checker_status):
                log, run_status, footnote = self.wrapper_log(count_check, line, checker_status)
                self.assertEqual(pts_result(log, p99["OutputTemplate"], p99["LineHint"]), expected, log)
                self.assertEqual(pts_result(log, verdict["OutputTemplate"], verdict["LineHint"]), outcome, log)
                self.assertEqual(run_status, status)
                # PTS keeps a footnote of one line only.
                self.assertEqual(footnote.count("\n"), 1, footnote)
                self.assertEqual(footnote.strip(), f"velmora: double precision, a build; X11 display :1; program "
                                                   f"sha256 {FAKE_SHA256}; picture valid: 21 frames checked (the "
                                                   f"last: A=30, B=24), 919601 pixels each, exact; {count_check}")


class FailedInstall(unittest.TestCase):
    def test_failed_build_is_reported_and_leaves_nothing_to_run(self) -> None:
        cases: list[tuple[str, dict[str, str]]] = [
            # name, extra environment: a prebuilt folder without velmora-check, a source archive that is no archive
            ("copy fails", {"VELMORA_PREBUILT_DIR": "prebuilt"}),
            ("source does not unpack", {}),
        ]
        for name, extra in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                install = Path(folder)
                (install / "prebuilt").mkdir()
                shutil.copy("/bin/true", install / "prebuilt" / "velmora")
                (install / "velmora-source.tar.gz").write_text("not an archive\n")
                # An earlier install: its wrapper and programs, and its status.
                (install / "velmora").write_text("#!/bin/sh\necho 0 > ~/test-exit-status\n")
                (install / "velmora-build").mkdir()
                for program in ("velmora", "velmora-check"):
                    shutil.copy("/bin/true", install / "velmora-build" / program)
                (install / "install-exit-status").write_text("0\n")
                shutil.copy(PROFILE / "install.sh", install)
                environment = {k: v for k, v in os.environ.items() if k != "VELMORA_PREBUILT_DIR"}
                environment.update({k: str(install / v) for k, v in extra.items()}, HOME=str(install))
                done = subprocess.run(["sh", "install.sh"], cwd=install, env=environment, capture_output=True,
                                      text=True, check=False, timeout=60)
                self.assertNotEqual(done.returncode, 0)
                self.assertEqual((install / "install-exit-status").read_text().strip(), "1", done.stderr)
                self.assertFalse((install / "velmora").exists())
                self.assertFalse((install / "velmora-build" / "velmora-check").exists())


class Wrapper(unittest.TestCase):
    def setUp(self) -> None:
        self.state = os.environ.get("VELMORA_TEST_X_STATE")
        self.binaries = [os.environ.get(name) for name in ("VELMORA_BINARY", "VELMORA_CHECK", "VELMORA_FAST_MATH")]
        self.assertTrue(self.state and all(self.binaries),
                        "needs VELMORA_TEST_X_STATE, VELMORA_BINARY, VELMORA_CHECK and VELMORA_FAST_MATH "
                        "(ctest sets them)")

    def run_as_pts(self, velmora: str) -> tuple[str, str, str]:
        """install.sh then the wrapper, in a scratch install folder; (log, test-exit-status,
        footnote)."""
        assert self.state is not None
        with tempfile.TemporaryDirectory() as folder:
            install, prebuilt = Path(folder) / "install", Path(folder) / "prebuilt"
            install.mkdir()
            prebuilt.mkdir()
            shutil.copy(velmora, prebuilt / "velmora")
            shutil.copy(str(self.binaries[1]), prebuilt / "velmora-check")
            shutil.copy(PROFILE / "install.sh", install)
            environment = {**os.environ, "HOME": str(install), "VELMORA_PREBUILT_DIR": str(prebuilt)}
            subprocess.run(["sh", "install.sh"], cwd=install, env=environment, check=True, timeout=60)
            self.assertEqual((install / "install-exit-status").read_text().strip(), "0")
            environment = {**os.environ, "HOME": str(install), "LOG_FILE": str(Path(folder) / "velmora.log"),
                           "DISPLAY": (Path(self.state) / "display").read_text().strip()}
            subprocess.run(["./velmora"], cwd=install, env=environment, check=False, timeout=90)
            return ((Path(folder) / "velmora.log").read_text(), (install / "test-exit-status").read_text().strip(),
                    (install / "pts-footnote").read_text().strip())

    def test_valid_run(self) -> None:
        log, status, footnote = self.run_as_pts(str(self.binaries[0]))
        self.assertEqual(status, "0", log)
        # The start-up line, the program's hash and the verdict reach PTS's record of the run
        # as its footnote, on one line.
        startup = next(line for line in log.splitlines() if line.startswith("velmora: "))
        verdict_line = next(line for line in log.splitlines() if line.startswith("picture valid: "))
        sha256 = hashlib.sha256(Path(str(self.binaries[0])).read_bytes()).hexdigest()
        self.assertEqual(footnote, f"{startup}; program sha256 {sha256}; {verdict_line}")
        self.assertRegex(startup, r"^velmora: (double|single) precision, .*; X11 display ")
        count, verdict, p99_parser = parsers()
        frames = pts_result(log, count["OutputTemplate"], count["LineHint"])
        self.assertIsNotNone(frames, log)
        self.assertGreater(int(frames or "0"), 0)
        self.assertEqual(pts_result(log, verdict["OutputTemplate"], verdict["LineHint"]), "PASS")
        # The wrapper copies the checker's 99th percentile to a line of its own.
        checker_line = next(line for line in log.splitlines() if line.startswith("frame times: median "))
        p99 = pts_result(log, p99_parser["OutputTemplate"], p99_parser["LineHint"])
        self.assertIsNotNone(p99, log)
        self.assertIn(f", 99th percentile {p99} ms,", checker_line)
        self.assertGreater(float(p99 or "0"), 0)

    def test_invalid_picture_is_a_failed_run(self) -> None:
        log, status, _ = self.run_as_pts(str(self.binaries[2]))
        self.assertNotEqual(status, "0", log)
        self.assertIn("picture INVALID", log)
        verdict = parsers()[1]
        self.assertEqual(pts_result(log, verdict["OutputTemplate"], verdict["LineHint"]), "FAIL")


if __name__ == "__main__":
    unittest.main()
