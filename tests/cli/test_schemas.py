#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Every JSON line that quillmere-cli prints, of every command (tx, rx, search, reflect, ping,
info, and tx, rx with an agent), against its JSON Schema in docs/schema/ (Debian's
python3-jsonschema): a key renamed, dropped, added or of another type fails here.

Runs on loopback in a network namespace of its own (own-net.sh); without root it runs on the
host's loopback with ports of its own.
Usage: test_schemas.py --cli QUILLMERE_CLI --schemas DIR"""

import argparse
import json
import os
import subprocess
import sys
import time
import unittest

import jsonschema

ARGS = None


def schemas():
    found = {}
    for name in sorted(os.listdir(ARGS.schemas)):
        if name.endswith(".schema.json"):
            with open(os.path.join(ARGS.schemas, name)) as f:
                found[name[:-len(".schema.json")]] = json.load(f)
    return found


def kind_of(line):
    """The schema a line of output answers to."""
    mode = line.get("mode")
    if line.get("start"):
        return "start"
    if mode in ("tx", "rx", "ping"):
        return f"{mode}-summary" if line.get("summary") else f"{mode}-interval"
    if mode in ("search", "curve", "burst"):
        return "search"
    return mode


class Runs:
    """Background and foreground runs of quillmere-cli, their standard output kept."""

    def __init__(self):
        self.background = []

    def start(self, *args):
        p = subprocess.Popen([ARGS.cli, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True)
        self.background.append(p)
        time.sleep(0.3)  # bound before the other end starts
        return p

    def run(self, *args, timeout=30):
        done = subprocess.run([ARGS.cli, *args], capture_output=True, text=True, timeout=timeout)
        return done.stdout

    def finish(self):
        out = []
        for p in self.background:
            try:
                stdout, _ = p.communicate(timeout=20)
            except subprocess.TimeoutExpired:
                p.kill()
                stdout, _ = p.communicate()
            out.append(stdout)
        self.background = []
        return out


def lines_of(outputs):
    return [json.loads(l) for out in outputs for l in out.splitlines() if l.startswith("{")]


class Schemas(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.schemas = schemas()
        cls.store = {s["$id"]: s for s in cls.schemas.values()}
        runs = Runs()
        out = []
        # A receiver that reads the IP fields, reports and takes stamped datagrams of two
        # streams, one of them realtime-stamped.
        runs.start("rx", "--json", "--port", "15811", "--duration", "2.6", "--report",
                   "--expect-dscp", "EF")
        out.append(runs.run("tx", "--json", "--dest", "127.0.0.1", "--port", "15811", "--rate",
                            "2000", "--duration", "1.3", "--timestamps", "realtime", "--size",
                            "100", "--dscp", "EF", "--streams", "2"))
        out += runs.finish()
        # The latency commands, and tx --ping against the same reflector.
        runs.start("reflect", "--json", "--port", "8621", "--duration", "5", "--stateful")
        out.append(runs.run("ping", "--json", "--dest", "127.0.0.1", "--port", "8621",
                            "--duration", "1.2", "--stateful", "--rate", "50"))
        runs.start("rx", "--port", "15812", "--duration", "3.5")
        out.append(runs.run("tx", "--json", "--dest", "127.0.0.1", "--port", "15812", "--rate",
                            "500", "--duration", "1", "--ping", "--ping-port", "8621"))
        out += runs.finish()
        # A short search with its loss curve.
        runs.start("rx", "--report", "--port", "15813", "--duration", "10")
        out.append(runs.run("search", "--json", "--dest", "127.0.0.1", "--port", "15813",
                            "--trial", "1.3", "--settle", "0", "--min", "100", "--max", "300",
                            "--resolution", "150", "--curve", timeout=60))
        out += runs.finish()
        out.append(runs.run("info", "--json"))
        # With an agent on loopback (no key there): our sender, the reverse, both at once.
        runs.start("agent", "--listen", "127.0.0.1:15814")
        out.append(runs.run("tx", "--json", "--agent", "127.0.0.1:15814", "--port", "15815",
                            "--rate", "200", "--duration", "1.2", timeout=40))
        out.append(runs.run("rx", "--json", "--agent", "127.0.0.1:15814", "--port", "15816",
                            "--rate", "200", "--duration", "1.2", timeout=40))
        out.append(runs.run("tx", "--json", "--agent", "127.0.0.1:15814", "--bidir", "--port",
                            "15817", "--rate", "200", "--duration", "1.2", timeout=40))
        runs.background[0].terminate()
        runs.finish()
        cls.lines = lines_of(out)

    def test_every_line_answers_to_its_schema(self):
        self.assertTrue(self.lines, "no JSON lines at all")
        for line in self.lines:
            kind = kind_of(line)
            with self.subTest(kind=kind, line=json.dumps(line)[:200]):
                self.assertIn(kind, self.schemas, "a line of no known kind")
                schema = self.schemas[kind]
                resolver = jsonschema.RefResolver(schema["$id"], schema, store=self.store)
                jsonschema.Draft202012Validator(schema, resolver=resolver).validate(line)

    def test_every_schema_is_met_by_some_line(self):
        seen = {kind_of(line) for line in self.lines}
        self.assertEqual(sorted(set(self.schemas) - seen), [], "schemas no output met")

    def test_a_renamed_key_fails(self):
        # The schemas hold the keys themselves, not only their shape.
        line = dict(next(l for l in self.lines if kind_of(l) == "tx-interval"))
        line["rate"] = line.pop("rate_mbps")
        schema = self.schemas["tx-interval"]
        resolver = jsonschema.RefResolver(schema["$id"], schema, store=self.store)
        with self.assertRaises(jsonschema.ValidationError):
            jsonschema.Draft202012Validator(schema, resolver=resolver).validate(line)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--schemas", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
