# SPDX-License-Identifier: MIT
"""The summary table: medians over the rounds of one run, and ratios ours/theirs."""

import json
import os
import statistics


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def ratio(ours, theirs):
    if ours is None or theirs is None or theirs == 0:
        return None
    return ours / theirs


def fmt(value, digits):
    if value is None:
        return "-"
    if isinstance(value, str):
        return value
    if abs(value) >= 10000:
        # Large counts read better grouped; a tenth of a datagram per second tells nothing.
        return f"{value:,.{digits if digits > 1 else 0}f}"
    return f"{value:.{digits}f}"


class Table:
    """Rows of (label, {tool: value}, digits); ratio columns against ours."""

    def __init__(self, tools, ratio_against):
        self.tools = tools
        self.ratio_against = ratio_against
        self.rows = []

    def add(self, label, values, digits=1, ratios=True):
        self.rows.append((label, values, digits, ratios))

    def text(self):
        head = ["", *self.tools, *(f"ours/{t}" for t in self.ratio_against)]
        lines = [head]
        for label, values, digits, ratios in self.rows:
            cells = [label, *(fmt(values.get(t), digits) for t in self.tools)]
            for t in self.ratio_against:
                r = ratio(values.get("ours"), values.get(t)) if ratios else None
                cells.append(fmt(r, 3) + ("x" if r is not None else ""))
            lines.append(cells)
        widths = [max(len(row[i]) for row in lines) for i in range(len(head))]
        out = []
        for row in lines:
            out.append("  ".join(c.ljust(widths[0]) if i == 0 else c.rjust(widths[i])
                                 for i, c in enumerate(row)).rstrip())
        return "\n".join(out)


def write_json(folder, name, data):
    file_name = os.path.join(folder, name)
    with open(file_name, "w") as f:
        json.dump(data, f, indent=1, sort_keys=True)
    return file_name
