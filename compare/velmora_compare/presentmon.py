"""The frame times of a CSV in PresentMon's layout, as `velmora-check --frames FILE` writes it:
read by its documented column MsBetweenPresents alone, so that a capture of another tool in
that layout reads the same."""

import csv
from pathlib import Path


class PresentMonError(ValueError):
    """The file cannot be read, or is not in PresentMon's layout."""


def read_frame_times(path: Path) -> list[float]:
    """MsBetweenPresents of every row in order; rows where it is "NA" (the first present has no
    previous one) are left out."""
    try:
        with path.open(newline="") as source:
            reader = csv.DictReader(source)
            if reader.fieldnames is None or "MsBetweenPresents" not in reader.fieldnames:
                raise PresentMonError(f"{path}: no MsBetweenPresents column")
            times = []
            for row in reader:
                text = (row.get("MsBetweenPresents") or "").strip()
                if text in ("", "NA"):
                    continue
                try:
                    times.append(float(text))
                except ValueError as error:
                    raise PresentMonError(f"{path}: MsBetweenPresents {text!r} is not a number") from error
            return times
    except OSError as error:
        raise PresentMonError(f"cannot read {path}: {error.strerror}") from error
