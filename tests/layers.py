#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The include structure of the engine and of quillmere-cli: no file includes itself through
others, no arrow runs back up the folders, and the front ends include only the engine's faces.

Usage: layers.py engine|cli|faces [--draw]   (--draw prints the folder graph)

A .cpp and its header count as one unit. In the engine, TxSock.cpp and RxSock.cpp are the worker
contract's (TxRxSock.h) halves, and the contract counts as a layer of its own."""
import os
import re
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")

# What each folder may include besides itself. A folder not listed may include what
# DEFAULT_MAY names for its tree.
ENGINE_MAY = {
    # The foundation at the top (settings, clocks, thread, errors, figures) includes no wing but
    # the two below everything: the socket seam and the wire's layouts.
    "": {"sock", "wire"},
    "wire": set(),
    "sock": set(),
    "tx": {"", "wire", "sock"},
    "rx": {"", "wire", "sock"},
    "contract": {"", "wire", "sock", "tx", "rx"},
    "workers": {"", "contract", "wire", "sock", "tx", "rx"},
    "search": {"", "wire", "sock", "tx"},
}
# quillmere-cli's jobs, lowest first; Run.cpp and main.cpp at the top include any of them.
CLI_MAY = {
    "options": set(),
    "run": {"options"},
    "agent/protocol": set(),
    "output": {"options"},
    "metrics": {"options"},
    "agent/server": {"run", "options", "agent/protocol"},
    "peer": {"run", "options", "output", "agent/protocol"},
    # agent --mesh: the agent's server beside the mesh's runs, which go through the runner.
    "mesh": {"run", "options", "metrics", "agent/protocol", "agent/server"},
    "commands": {"run", "options", "output", "metrics", "agent/protocol", "agent/server", "peer",
                 "mesh"},
}
CLI_TOP = set(CLI_MAY) | {""}

# The engine headers that the front ends (the window, quillmere-cli and the libraries beside
# them) may include: the top's, and each wing's face. Anything else is a wing's inside.
FACES = {
    "wire": {"Frame.h"},
    "sock": {"SockApi.h", "ForwardingSockets.h"},
    "xdp": {"XdpPath.h"},
    "rx": {"RxFigures.h"},
    "workers": {"RxThreads.h", "TxStreams.h"},
    "search": {"SearchPlan.h", "ReportedPath.h", "RateSearch.h"},
    "stamp": {"Reflector.h", "SessionSender.h", "SessionBook.h", "ReflectGuard.h", "StampPacket.h"},
}
FRONT_ENDS = ["cli", "app", "display", "host", "util"]


def sources(tree):
    for root, _, files in os.walk(tree):
        for name in files:
            if name.endswith((".h", ".cpp")):
                yield os.path.relpath(os.path.join(root, name), tree)


def includes(path):
    text = open(path, encoding="utf-8").read()
    return re.findall(r'^#include "([^"]+)"', text, re.M)


def engine_unit(path):
    stem = os.path.splitext(path)[0]
    return "TxRxSock" if stem in {"TxRxSock", "TxSock", "RxSock"} else stem


def engine_folder(unit):
    if unit == "TxRxSock":
        return "contract"
    return unit.split("/")[0] if "/" in unit else ""


def cli_folder(unit):
    folder = os.path.dirname(unit)
    return folder if folder in CLI_TOP else folder.split("/")[0]


def read_units(tree, unit_of):
    edges = {}
    for path in sources(tree):
        unit = unit_of(path)
        targets = edges.setdefault(unit, set())
        for inc in includes(os.path.join(tree, path)):
            if os.path.exists(os.path.join(tree, inc)) and unit_of(inc) != unit:
                targets.add(unit_of(inc))
    return edges


def cycles(edges):
    found, state = [], {}

    def visit(unit, trail):
        state[unit] = "open"
        for nxt in sorted(edges.get(unit, ())):
            if state.get(nxt) == "open":
                found.append(trail[trail.index(nxt):] + [nxt])
            elif nxt not in state:
                visit(nxt, trail + [nxt])
        state[unit] = "done"

    for unit in sorted(edges):
        if unit not in state:
            visit(unit, [unit])
    return found


def upward(edges, folder_of, may, default):
    wrong = []
    for unit, targets in sorted(edges.items()):
        here = folder_of(unit)
        for t in sorted(targets):
            there = folder_of(t)
            if there != here and there not in may.get(here, default):
                wrong.append(f"{unit} -> {t}")
    return wrong


def faces():
    """Front-end includes of a wing's inside."""
    engine = os.path.join(ROOT, "engine")
    wrong = []
    for front in FRONT_ENDS:
        tree = os.path.join(ROOT, front)
        for path in sources(tree):
            for inc in includes(os.path.join(tree, path)):
                if "/" not in inc or not os.path.exists(os.path.join(engine, inc)):
                    continue
                wing, header = inc.split("/", 1)
                if header not in FACES.get(wing, set()):
                    wrong.append(f"{front}/{path} -> engine/{inc}")
    return wrong


def main(argv):
    tree = argv[1] if len(argv) > 1 else ""
    if tree == "faces":
        faults = faces()
        for f in faults:
            print("include of a wing's inside:", f)
        return 1 if faults else 0
    if tree == "engine":
        folder_of, unit_of, may = engine_folder, engine_unit, ENGINE_MAY
        default = {"", "wire", "sock"}
    elif tree == "cli":
        folder_of, may = cli_folder, CLI_MAY
        default = CLI_TOP
        unit_of = lambda path: os.path.splitext(path)[0]  # noqa: E731
    else:
        print(__doc__)
        return 2
    edges = read_units(os.path.join(ROOT, tree), unit_of)
    if "--draw" in argv:
        arrows = {(folder_of(u) or "top", folder_of(t) or "top")
                  for u, ts in edges.items() for t in ts if folder_of(u) != folder_of(t)}
        for a, b in sorted(arrows):
            print(f"{a} -> {b}")
    faults = [" -> ".join(c) for c in cycles(edges)] + upward(edges, folder_of, may, default)
    for f in faults:
        print(f"{tree} include fault:", f)
    print(f"{len(edges)} units, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
