"""The one HTML page of `report --out`: each machine's provenance, the programs and their rows
with intervals, the frame times, the warnings, and the charts as inline SVG. Self-contained:
it loads nothing, so it opens offline and from an archive alike."""

import html
from collections.abc import Sequence
from dataclasses import dataclass

from .stats import Summary
from .table import estimate_text, picture, ratio_text, work_text

STYLE = """
body { font-family: sans-serif; margin: 1.5em; color: #222; }
table { border-collapse: collapse; margin: 0.5em 0 1.5em; }
th, td { border: 1px solid #bbb; padding: 0.25em 0.6em; text-align: left; vertical-align: top; }
th { background: #eee; }
td.number { text-align: right; font-variant-numeric: tabular-nums; }
.bad { color: #b00; font-weight: bold; }
.warning { color: #a50; }
code { font-size: 0.9em; }
figure { margin: 1em 0; }
figure svg { max-width: 100%; height: auto; }
"""


@dataclass(frozen=True)
class MachineColumn:
    number: int
    label: str
    facts: dict[str, str]


@dataclass(frozen=True)
class ProgramRow:
    program: str  # "P1"
    build: str
    sha256: str
    machine: int
    names: list[str]
    summary: Summary


def _e(text: object) -> str:
    return html.escape(str(text))


def _table(header: Sequence[str], rows: Sequence[Sequence[str]], numbers: Sequence[int] = ()) -> str:
    """Cells are HTML already; the header is text."""
    head = "".join(f"<th>{_e(h)}</th>" for h in header)
    body = "".join("<tr>" + "".join(f"<td class=\"number\">{c}</td>" if i in numbers else f"<td>{c}</td>"
                                    for i, c in enumerate(row)) + "</tr>" for row in rows)
    return f"<table><thead><tr>{head}</tr></thead><tbody>{body}</tbody></table>"


def _machines(machines: Sequence[MachineColumn]) -> str:
    names = list(dict.fromkeys(name for m in machines for name in m.facts))
    rows = [[_e(name)] + [_e(m.facts.get(name, "-")) for m in machines] for name in names]
    return _table(["", *[f"({m.number}) {m.label}" for m in machines]], rows)


def _picture_cell(summary: Summary) -> str:
    text = _e(picture(summary))
    left_out = summary.invalid or summary.not_validated or summary.count_not_confirmed
    return f"<span class=\"bad\">{text}</span>" if left_out else text


def _results(rows: Sequence[ProgramRow]) -> str:
    cells = []
    for row in rows:
        s = row.summary
        ratio, interval = ratio_text(s.ratio)
        cells.append([_e(row.program), f"({row.machine})", _e(", ".join(row.names)), _picture_cell(s),
                      f"{s.count_confirmed}/{s.runs}", _e(work_text(s)),
                      "-" if s.median is None else f"{s.median:g}",
                      "-" if s.minimum is None else f"{s.minimum}..{s.maximum}",
                      "-" if s.spread_percent is None else f"{s.spread_percent:.1f}%", _e(ratio), _e(interval)])
    return _table(["program", "machine", "named", "picture", "count confirmed", "work", "median frames",
                   "min..max", "spread", "vs reference", "95% interval (paired rounds)"], cells, (4, 6, 7, 8, 9))


def _frame_times(rows: Sequence[ProgramRow]) -> str:
    cells = [[_e(r.program), f"({r.machine})", _e(estimate_text(r.summary.median_frame_ms, "ms")),
              _e(estimate_text(r.summary.p99_frame_ms, "ms")), _e(estimate_text(r.summary.low_1_percent_fps, "fps", 0)),
              str(r.summary.median_frame_ms.runs)] for r in rows if r.summary.median_frame_ms is not None]
    if not cells:
        return "<p>No run of these files has frame times.</p>"
    return _table(["program", "machine", "median frame time", "99th percentile", "1 % low", "runs timed"], cells,
                  (5,))


def _programs(rows: Sequence[ProgramRow]) -> str:
    seen: dict[str, ProgramRow] = {}
    for row in rows:
        seen.setdefault(row.program, row)
    cells = [[_e(r.program), _e(r.build), f"<code>{_e(r.sha256) or 'not recorded'}</code>"] for r in seen.values()]
    return _table(["program", "build, as its start-up line names it", "SHA-256 of the program file"], cells)


def page_html(title: str, machines: Sequence[MachineColumn], rows: Sequence[ProgramRow], warnings: Sequence[str],
              charts: dict[str, str], chart_note: str) -> str:
    warning_items = "".join(f"<li class=\"warning\">{_e(w)}</li>" for w in warnings)
    figures = ""
    if "count" in charts:
        figures += f"<figure id=\"count-chart\">{charts['count']}<figcaption>Median frames in 10 s of each program " \
                   "on each machine, whiskers from least to most; hatched: only runs whose picture was INVALID." \
                   "</figcaption></figure>"
    if "frame_times" in charts:
        figures += f"<figure id=\"frame-time-chart\">{charts['frame_times']}<figcaption>One run of each program " \
                   "and machine: its frame times over the run, and the same sorted.</figcaption></figure>"
    if chart_note:
        figures += f"<p>{_e(chart_note)}</p>"
    return f"""<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>{_e(title)}</title>
<style>{STYLE}</style>
</head>
<body>
<h1>{_e(title)}</h1>
<p>Rows are joined by the program each run ran: the build that velmora's start-up line names and
the SHA-256 of the program file that velmora-check recorded, whatever a runner called the build.
A count is a result only with a valid picture and a count that velmora-check confirmed; other runs
are listed and left out of medians, ratios and intervals. Ratios are to each file's reference
build, paired by round, with a 95 % percentile bootstrap interval.</p>
{f'<h2>Warnings</h2><ul>{warning_items}</ul>' if warnings else ''}
<h2>Machines</h2>
{_machines(machines)}
<h2>Programs</h2>
{_programs(rows)}
<h2 id="results">Frame counts</h2>
{_results(rows)}
<h2>Frame times</h2>
{_frame_times(rows)}
<h2>Charts</h2>
{figures or '<p>No count to chart.</p>'}
</body>
</html>
"""
