"""velmora-check's provenance on the tests' X server, against what the system says by other
roads: the files' SHA-256 by hashlib, the version in CMakeLists.txt, the machine from /proc,
/sys, /etc/os-release and uname as Python reads them, and the desktop from xdpyinfo and xprop.
Nothing that names a person or the machine goes into the report unless --report-identity asks.

Environment: VELMORA_TEST_X_STATE, VELMORA_BINARY, VELMORA_CHECK (ctest sets them)."""

import hashlib
import json
import os
import pwd
import re
import socket
import subprocess
import tempfile
import unittest
from pathlib import Path
from typing import Any

ROOT = Path(__file__).resolve().parent.parent


def x_display() -> str:
    state = os.environ.get("VELMORA_TEST_X_STATE")
    if not state:
        raise AssertionError("VELMORA_TEST_X_STATE is not set (run through ctest)")
    return (Path(state) / "display").read_text().strip()


def tool_output(*command: str) -> str:
    return subprocess.run(command, capture_output=True, text=True, check=True, timeout=30,
                          env={**os.environ, "DISPLAY": x_display()}).stdout


def matched(pattern: str, text: str) -> tuple[str, ...]:
    found = re.search(pattern, text, re.M)
    if found is None:
        raise AssertionError(f"no {pattern!r} in:\n{text[:2000]}")
    return found.groups()


def proc_field(path: str, key: str) -> str:
    for line in Path(path).read_text().splitlines():
        name, _, value = line.partition(":")
        if name.strip() == key:
            return value.strip()
    return ""


class Provenance(unittest.TestCase):
    velmora: Path
    checker: Path
    plain: dict[str, Any]
    plain_text: str
    named: dict[str, Any]

    @classmethod
    def setUpClass(cls) -> None:
        cls.velmora = Path(os.environ.get("VELMORA_BINARY", ""))
        cls.checker = Path(os.environ.get("VELMORA_CHECK", ""))
        if not cls.velmora.is_file() or not cls.checker.is_file():
            raise AssertionError("needs VELMORA_BINARY and VELMORA_CHECK (ctest sets them)")
        cls.plain, cls.plain_text = cls.checked()
        cls.named, _ = cls.checked("--report-identity")

    @classmethod
    def checked(cls, *options: str) -> tuple[dict[str, Any], str]:
        with tempfile.TemporaryDirectory() as folder:
            report = Path(folder) / "report.json"
            done = subprocess.run([str(cls.checker), *options, "--report", str(report), "--run", str(cls.velmora)],
                                  capture_output=True, text=True, timeout=120, check=False,
                                  env={**os.environ, "DISPLAY": x_display()})
            text = report.read_text()
        if not text:
            raise AssertionError(f"no report (exit status {done.returncode}): {done.stdout}{done.stderr}")
        document: dict[str, Any] = json.loads(text)
        document["stdout"] = done.stdout
        return document, text

    def test_program_and_checker(self) -> None:
        program, checker = self.plain["provenance"]["program"], self.plain["provenance"]["checker"]
        self.assertEqual(program["file"], self.velmora.name)
        self.assertEqual(program["sha256"], hashlib.sha256(self.velmora.read_bytes()).hexdigest())
        self.assertIsNone(program["sha256_not_measured"])
        startup = next(line for line in self.plain["stdout"].splitlines() if line.startswith("velmora: "))
        self.assertEqual(program["build"], startup.removeprefix("velmora: ").split("; ")[0])
        self.assertEqual(checker["sha256"], hashlib.sha256(self.checker.read_bytes()).hexdigest())
        version = re.search(r"project\(velmora VERSION ([0-9.]+)", (ROOT / "CMakeLists.txt").read_text())
        assert version is not None
        self.assertEqual(checker["version"], version.group(1))

    def test_machine(self) -> None:
        machine = self.plain["provenance"]["machine"]
        processor = (proc_field("/proc/cpuinfo", "model name") or proc_field("/proc/cpuinfo", "Model")
                     or proc_field("/proc/cpuinfo", "Hardware") or os.uname().machine)
        self.assertEqual(machine["processor"], processor)
        self.assertEqual(machine["logical_cores"], os.sysconf("SC_NPROCESSORS_ONLN"))
        self.assertEqual(machine["kernel"], f"{os.uname().sysname} {os.uname().release} {os.uname().machine}")
        pretty = re.search(r'^PRETTY_NAME="?([^"\n]*)"?$', Path("/etc/os-release").read_text(), re.M)
        assert pretty is not None
        self.assertEqual(machine["os_release"], pretty.group(1))
        self.assertEqual(machine["memory_mib"], int(proc_field("/proc/meminfo", "MemTotal").split()[0]) // 1024)
        governor = Path("/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor")
        self.assertEqual(machine["governor"], governor.read_text().strip() if governor.exists() else None)

    def test_desktop(self) -> None:
        desktop = self.plain["provenance"]["desktop"]
        info = tool_output("xdpyinfo")
        self.assertEqual((desktop["x_vendor"], str(desktop["x_release"])),
                         (matched(r"^vendor string:\s+(.*)$", info)[0],
                          matched(r"^vendor release number:\s+(\d+)$", info)[0]))
        width, height = matched(r"dimensions:\s+(\d+)x(\d+) pixels", info)
        depth = matched(r"depth of root window:\s+(\d+) planes", info)[0]
        self.assertEqual(desktop["screen"], {"width": int(width), "height": int(height), "depth": int(depth)})
        extensions = info.split("number of extensions:")[1].split("default screen")[0].split()
        self.assertEqual(desktop["xwayland"], "XWAYLAND" in extensions)
        # The window manager's own window, as xprop reads the root's pointer to it.
        check = matched(r"window id # (0x[0-9a-f]+)", tool_output("xprop", "-root", "_NET_SUPPORTING_WM_CHECK"))[0]
        name = matched(r'= "(.*)"', tool_output("xprop", "-id", check, "_NET_WM_NAME"))[0]
        self.assertEqual(desktop["window_manager"], name)
        # The tests' X server runs openbox and nothing that composites.
        self.assertEqual((desktop["window_manager"], desktop["compositing_manager"]), ("Openbox", False))

    def test_names_no_person_or_machine_unless_asked(self) -> None:
        self.assertIsNone(self.plain["provenance"]["identity"])
        self.assertNotIn(str(self.velmora.parent), self.plain_text)
        host = socket.gethostname()
        if len(host) >= 4:
            self.assertNotIn(host, self.plain_text)
        identity = self.named["provenance"]["identity"]
        self.assertEqual(identity, {"host_name": host, "user_name": pwd.getpwuid(os.geteuid()).pw_name,
                                    "program_path": str(self.velmora)})


if __name__ == "__main__":
    unittest.main()
