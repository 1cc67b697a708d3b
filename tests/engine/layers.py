#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The engine's include structure: no file includes itself through others, and no arrow goes
back up the wings (wire and sock below tx and rx, search above them, the foundation files at
the top including no wing). --draw prints the folder graph.

A .cpp and its header count as one unit; tx/TxSock.cpp and rx/RxSock.cpp are the worker
contract's (TxRxSock.h) halves."""
import os
import re
import sys

ENGINE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "engine")
CONTRACT = {"TxRxSock", "tx/TxSock", "rx/RxSock"}
FOUNDATION = {"Clock", "IpAddress", "Marking", "Settings", "SockError", "Figures"}
# What each folder may include besides itself; "" is the top (foundation and contract). A new
# wing may include the top, wire and sock.
MAY_INCLUDE = {
    "wire": set(),
    "sock": set(),
    "tx": {"", "wire", "sock"},
    "rx": {"", "wire", "sock"},
    "search": {"", "wire", "sock", "tx"},
}


def unit_of(path):
    stem = os.path.splitext(path)[0]
    return "TxRxSock" if stem in CONTRACT else stem


def folder_of(unit):
    return unit.split("/")[0] if "/" in unit else ""


def read_units():
    edges = {}
    for root, _, files in os.walk(ENGINE):
        for name in files:
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.relpath(os.path.join(root, name), ENGINE)
            text = open(os.path.join(ENGINE, path), encoding="utf-8").read()
            unit = unit_of(path)
            targets = edges.setdefault(unit, set())
            for inc in re.findall(r'^#include "([^"]+)"', text, re.M):
                if os.path.exists(os.path.join(ENGINE, inc)) and unit_of(inc) != unit:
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


def upward(edges):
    wrong = []
    for unit, targets in sorted(edges.items()):
        here = folder_of(unit)
        for t in sorted(targets):
            there = folder_of(t)
            if there == here:
                continue
            if here == "" and unit in FOUNDATION and there != "":
                wrong.append(f"{unit} -> {t}")
            elif here and there not in MAY_INCLUDE.get(here, {"", "wire", "sock"}):
                wrong.append(f"{unit} -> {t}")
    return wrong


def main():
    edges = read_units()
    if "--draw" in sys.argv:
        arrows = {(folder_of(u) or "top", folder_of(t) or "top")
                  for u, ts in edges.items() for t in ts if folder_of(u) != folder_of(t)}
        for a, b in sorted(arrows):
            print(f"{a} -> {b}")
    faults = [" -> ".join(c) for c in cycles(edges)] + upward(edges)
    for f in faults:
        print("engine include fault:", f)
    print(f"{len(edges)} units, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
