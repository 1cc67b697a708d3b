# SPDX-License-Identifier: MIT
"""The floors file: ratios that bench/compare checks its figures against."""

import operator

OPS = {">=": operator.ge, "<=": operator.le, "<": operator.lt, ">": operator.gt}


def load(path):
    """[(figure, op, limit)] of the file; blank lines and # comments left out."""
    rows = []
    with open(path) as f:
        for number, line in enumerate(f, start=1):
            words = line.split("#", 1)[0].split()
            if not words:
                continue
            if len(words) < 3 or words[1] not in OPS:
                raise ValueError(f"{path}:{number}: want FIGURE OP LIMIT, not {line.strip()!r}")
            rows.append((words[0], words[1], float(words[2])))
    return rows


def check(rows, figures, ran):
    """One verdict per row: "met", "NOT met", "no figure" (its part ran, the figure is
    missing: a failure too) or "not run" (its part was left out). `ran(figure)` says whether
    the part behind a figure ran."""
    verdicts = []
    for figure, op, limit in rows:
        value = figures.get(figure)
        if value is not None:
            verdict = "met" if OPS[op](value, limit) else "NOT met"
        else:
            verdict = "no figure" if ran(figure) else "not run"
        verdicts.append({"figure": figure, "op": op, "limit": limit, "value": value,
                         "verdict": verdict})
    return verdicts


def failed(verdicts):
    return [v for v in verdicts if v["verdict"] in ("NOT met", "no figure")]


def text(verdicts):
    width = max((len(v["figure"]) for v in verdicts), default=0)
    lines = []
    for v in verdicts:
        shown = "-" if v["value"] is None else f"{v['value']:.4g}"
        lines.append(f"  {v['figure'].ljust(width)}  {shown:>9}  {v['op']} {v['limit']:g}"
                     f"  {v['verdict']}")
    return "\n".join(lines)
