#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The Prometheus rules that the package ships: promtool's own check and the rules' unit tests,
and the metric names they use against the metrics page's table (docs/metrics.md) and the exporter itself (a real scrape
of quillmere-cli rx and tx on loopback), so that a renamed metric fails here before an alert
goes quiet for good.
Usage: test_rules.py --rules DIR (of quillmere-rules*.yml) --readme docs/metrics.md [--cli QUILLMERE_CLI]
The scrape needs a network namespace of its own (own-net.sh as root); without one it skips."""

import argparse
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


def rules_file():
    return os.path.join(ARGS.rules, "quillmere-rules.yml")


def tests_file():
    return os.path.join(ARGS.rules, "quillmere-rules.test.yml")


def used_names():
    """The metric names the rules read and the unit tests feed them (not the recorded ones,
    which are level:metric:operations with colons)."""
    names = {}
    for path in (rules_file(), tests_file()):
        text = re.sub(r"quillmere:[a-z_]+:[a-z0-9]+", "", read(path))
        names[os.path.basename(path)] = set(NAME.findall(text))
    return names


def readme_names():
    section = read(ARGS.readme).split("# Prometheus metrics")[1].split("\n## ")[0]
    return {m.group(1) for m in re.finditer(r"^\| `(quillmere_[a-z_]+)", section, re.M)}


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
        self.promtool("check", "rules", rules_file())

    def test_rules_unit_tests(self):
        self.promtool("test", "rules", tests_file())


class Names(unittest.TestCase):
    def test_rules_read_only_metrics_the_readme_lists(self):
        listed = readme_names()
        self.assertIn("quillmere_rx_sender_lost_total", listed)
        for path, names in used_names().items():
            with self.subTest(file=path):
                self.assertTrue(names)
                self.assertEqual(sorted(names - listed), [], "not in the README's table")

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


if __name__ == "__main__":
    p = argparse.ArgumentParser()
    p.add_argument("--rules", required=True)
    p.add_argument("--readme", required=True)
    p.add_argument("--cli")
    ARGS, rest = p.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
