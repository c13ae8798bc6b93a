"""What the machine is, read from /proc, /sys and the tools: processor, AVX, kernel, frequency
governor, compilers and commit; and the short label that names a machine in a report."""

import platform
import re
import subprocess
from pathlib import Path
from typing import Any

from .launch import machine

ROOT = Path(__file__).resolve().parent.parent.parent


def _cpuinfo() -> str:
    try:
        return Path("/proc/cpuinfo").read_text()
    except OSError:
        return ""


def has_avx() -> bool:
    return bool(re.search(r"^flags\s*:.*\bavx\b", _cpuinfo(), re.M))


def cpu_model() -> str:
    # x86 names the model; aarch64 kernels often give only the implementer and part numbers.
    match = re.search(r"^(?:model name|Model)\s*:\s*(.*)$", _cpuinfo(), re.M)
    return match.group(1).strip() if match else (platform.processor() or machine())


def governor() -> str | None:
    try:
        return Path("/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor").read_text().strip()
    except OSError:
        return None


def command_output(*command: str) -> str:
    try:
        lines = subprocess.run(command, capture_output=True, text=True, check=False, cwd=ROOT).stdout.splitlines()
    except OSError:
        return ""
    return lines[0].strip() if lines else ""


def machine_context(display: str, presentations: list[str], rounds: int, reference: str,
                    notes: list[str], date: str) -> dict[str, Any]:
    return {
        "cpu_model": cpu_model(),
        "machine": machine(),
        "kernel": platform.release(),
        "compilers": {"gcc": command_output("g++", "--version"), "clang": command_output("clang++", "--version")},
        "wine": command_output("wine", "--version"),
        "presentation": ", ".join(presentations),
        "display": display,
        "git_commit": command_output("git", "rev-parse", "HEAD"),
        "rounds": rounds,
        "reference": reference,
        "governor": governor(),
        "notes": notes,
        "date": date,
    }


def context_label(context: dict[str, Any]) -> str:
    """Processor, kernel and display: what tells one machine's column from another's."""
    parts = [str(context.get(key) or "?") for key in ("cpu_model", "kernel", "display")]
    return " / ".join(parts)
