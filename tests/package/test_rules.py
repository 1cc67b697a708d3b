#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The Prometheus rules that the package ships: promtool's own check and the rules' unit tests,
and the metric names they use against the metrics page's table (docs/metrics.md) and the
exporter itself (a real scrape of quillmere-cli rx and tx on loopback); the mesh's rules and its
Grafana dashboard likewise against the mesh page's table (docs/mesh.md) and a scrape of agent
--mesh on loopback, so that a renamed metric fails here before an alert goes quiet for good.
Usage: test_rules.py --rules DIR (of quillmere-*rules.yml) --readme docs/metrics.md
       --mesh-page docs/mesh.md --dashboard FILE [--cli QUILLMERE_CLI]
The scrapes need a network namespace of their own (own-net.sh as root); without one they skip."""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import time
import unittest
import urllib.request

ARGS = None
NAME = re.compile(r"\bquillmere_[a-z_]+\b")
# Straight to the exporter: never through a proxy that the environment may name.
OPENER = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def read(path):
    with open(path) as f:
        return f.read()


RULE_SETS = ("quillmere-rules", "quillmere-mesh-rules")
RECORDED = re.compile(r"quillmere:[a-z_0-9]+:[a-z0-9]+")


def rules_file(rules="quillmere-rules"):
    return os.path.join(ARGS.rules, rules + ".yml")


def tests_file(rules="quillmere-rules"):
    return os.path.join(ARGS.rules, rules + ".test.yml")


def used_names(rules="quillmere-rules"):
    """The metric names the rules read and the unit tests feed them (not the recorded ones,
    which are level:metric:operations with colons)."""
    names = {}
    for path in (rules_file(rules), tests_file(rules)):
        text = RECORDED.sub("", read(path))
        names[os.path.basename(path)] = set(NAME.findall(text))
    return names


def table_names(path, heading):
    section = read(path).split(heading)[1].split("\n## ")[0]
    return {m.group(1) for m in re.finditer(r"^\| `(quillmere_[a-z_]+)", section, re.M)}


def readme_names():
    return table_names(ARGS.readme, "# Prometheus metrics")


def mesh_names():
    return table_names(ARGS.mesh_page, "## Prometheus series")


def scraped_names(port):
    with OPENER.open(f"http://127.0.0.1:{port}/metrics", timeout=2) as reply:
        page = reply.read().decode()
    return {re.split(r"[{ ]", line)[0] for line in page.splitlines()
            if line and not line.startswith("#")}


@unittest.skipUnless(shutil.which("promtool"), "needs promtool (Debian's prometheus)")
class Promtool(unittest.TestCase):
    def promtool(self, *args):
        done = subprocess.run(["promtool", *args], capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def test_rules_check(self):
        for rules in RULE_SETS:
            with self.subTest(rules=rules):
                self.promtool("check", "rules", rules_file(rules))

    def test_rules_unit_tests(self):
        for rules in RULE_SETS:
            with self.subTest(rules=rules):
                self.promtool("test", "rules", tests_file(rules))


class Names(unittest.TestCase):
    def test_rules_read_only_metrics_the_readme_lists(self):
        listed = readme_names()
        self.assertIn("quillmere_rx_sender_lost_total", listed)
        self.assertIn("quillmere_mesh_loss_ratio", mesh_names())
        for rules, table in (("quillmere-rules", listed), ("quillmere-mesh-rules", mesh_names())):
            for path, names in used_names(rules).items():
                with self.subTest(file=path):
                    self.assertTrue(names)
                    self.assertEqual(sorted(names - table), [], "not in its page's table")

    def test_the_dashboard_reads_only_what_is_served_or_recorded(self):
        dashboard = json.loads(read(ARGS.dashboard))
        panels = dashboard["panels"]
        self.assertEqual(len({p["id"] for p in panels}), len(panels), "panel ids twice")
        exprs = [t["expr"] for p in panels for t in p.get("targets", [])]
        exprs += [v["query"]["query"] for v in dashboard["templating"]["list"]
                  if isinstance(v.get("query"), dict)]
        self.assertTrue(exprs)
        recorded = set(re.findall(r"record: (quillmere:\S+)",
                                  read(rules_file("quillmere-mesh-rules"))))
        for expr in exprs:
            with self.subTest(expr=expr):
                self.assertEqual(sorted(set(RECORDED.findall(expr)) - recorded), [],
                                 "not recorded by the mesh rules")
                self.assertEqual(sorted(set(NAME.findall(RECORDED.sub("", expr))) - mesh_names()),
                                 [], "not in the mesh page's table")

    @unittest.skipIf(os.environ.get("QUILLMERE_SHARED_NET"), "needs a network namespace of its own")
    def test_exporter_serves_the_readme_table_and_every_name_the_rules_read(self):
        self.assertTrue(ARGS.cli, "--cli names quillmere-cli")
        rx_port, tx_port = 19471, 19472
        rx = subprocess.Popen([ARGS.cli, "rx", "--quiet", "--local", "127.0.0.1", "--metrics",
                               f"127.0.0.1:{rx_port}", "--duration", "8"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        time.sleep(0.3)
        tx = subprocess.Popen([ARGS.cli, "tx", "--dest", "127.0.0.1", "--rate", "100",
                               "--metrics", f"127.0.0.1:{tx_port}", "--duration", "6"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        try:
            # The gauges and the sender's series appear with the first interval that has them.
            listed, served = readme_names(), set()
            deadline = time.monotonic() + 5
            while time.monotonic() < deadline:
                try:
                    served = scraped_names(rx_port) | scraped_names(tx_port)
                except OSError:
                    served = set()
                if listed <= served:
                    break
                time.sleep(0.1)
        finally:
            # Both at once: each takes up to 2 s to stop its web server.
            for p in (tx, rx):
                p.terminate()
            for p in (tx, rx):
                p.wait(timeout=10)
        ours = {n for n in served if n.startswith("quillmere_")}
        self.assertEqual(sorted(listed - ours), [], "in the README's table, not served")
        self.assertEqual(sorted(ours - listed), [], "served, not in the README's table")
        for path, names in used_names().items():
            with self.subTest(file=path):
                self.assertEqual(sorted(names - ours), [], "read by the rules, not served")

    @unittest.skipIf(os.environ.get("QUILLMERE_SHARED_NET"), "needs a network namespace of its own")
    def test_agent_with_a_mesh_serves_the_mesh_table_and_every_name_the_rules_read(self):
        self.assertTrue(ARGS.cli, "--cli names quillmere-cli")
        served, log = mesh_scrape()
        listed = mesh_names()
        ours = {n for n in served if n.startswith("quillmere_mesh_")}
        self.assertEqual(sorted(listed - ours), [], "in the mesh page's table, not served: " + log)
        self.assertEqual(sorted(ours - listed), [], "served, not in the mesh page's table")
        for path, names in used_names("quillmere-mesh-rules").items():
            with self.subTest(file=path):
                self.assertEqual(sorted(names - served), [], "read by the rules, not served")


# Loopback hosts a (the agent with the mesh), b (a plain agent and a reflector) and c (nothing:
# its runs fail): loss, latency and throughput toward b, loss toward c.
MESH = {
    "hosts": [{"name": "a", "address": "127.0.0.1", "agent_port": 19481, "stamp_port": 19482},
              {"name": "b", "address": "127.0.0.2", "agent_port": 19483, "stamp_port": 19484},
              {"name": "c", "address": "127.0.0.3", "agent_port": 19485}],
    "tests": [{"name": "loss", "type": "loss", "repeat": 2, "rate": 500, "duration": 0.3,
               "port": 19486},
              {"name": "rtt", "type": "latency", "rate": 20},
              {"name": "capacity", "type": "throughput", "repeat": 600, "port": 19487,
               "trial": 1.3, "settle": 0, "min": 100, "max": 300, "resolution": 150}],
    "groups": [{"name": "ab", "type": "mesh", "members": ["a", "b"],
                "tests": ["loss", "rtt", "capacity"]},
               {"name": "ac", "type": "mesh", "members": ["a", "c"], "tests": ["loss"]}],
}


def mesh_scrape(port=19488):
    """The names agent --mesh serves once each kind of series is there, and its log."""
    path = os.path.join(os.environ.get("TMPDIR", "/tmp"),
                        f"quillmere-rules-mesh-{os.getpid()}.json")
    with open(path, "w") as f:
        json.dump(MESH, f)
    log = open(path + ".log", "w+")
    procs = [subprocess.Popen([ARGS.cli, *args], stdout=subprocess.DEVNULL,
                              stderr=log if args[-1] == f"127.0.0.1:{port}" else subprocess.DEVNULL)
             for args in (["agent", "--listen", "127.0.0.2:19483"],
                          ["reflect", "--local", "127.0.0.2", "--port", "19484"],
                          ["agent", "--listen", "127.0.0.1:19481", "--mesh", path, "--metrics",
                           f"127.0.0.1:{port}"])]
    try:
        wanted = mesh_names() | {"quillmere_build_info"}
        served = set()
        deadline = time.monotonic() + 40
        while time.monotonic() < deadline and not wanted <= served:
            time.sleep(0.2)
            try:
                served = scraped_names(port)
            except OSError:
                served = set()
        return served, read(path + ".log")
    finally:
        for p in procs:
            p.terminate()
        for p in procs:
            p.wait(timeout=10)
        log.close()
        os.unlink(path)
        os.unlink(path + ".log")


if __name__ == "__main__":
    p = argparse.ArgumentParser()
    p.add_argument("--rules", required=True)
    p.add_argument("--readme", required=True)
    p.add_argument("--mesh-page", required=True)
    p.add_argument("--dashboard", required=True)
    p.add_argument("--cli")
    ARGS, rest = p.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
