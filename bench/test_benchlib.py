# SPDX-License-Identifier: MIT
"""The benchmark's readings: the rate fit, the tools' reports, the table, the send loop."""

import json
import os
import subprocess
import sys
import unittest

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(os.path.dirname(HERE), "pylib")]

import quillmere_lab  # noqa: E402
from benchlib import capture, floors, linerate, offload, report, tools  # noqa: E402


class Fit(unittest.TestCase):
    def test_fit_is_not_biased_by_bursts_at_the_edges(self):
        # 10 datagrams back to back at the start of every millisecond: 10000 per second.
        times = [ms / 1000.0 + i * 2e-6 for ms in range(3000) for i in range(10)]
        rate, counted = capture.fitted_rate(times, 0.25, 2.0)
        self.assertAlmostEqual(rate, 10000.0, delta=0.5)
        self.assertGreater(counted, 19000)

    def test_too_few_arrivals_give_no_rate(self):
        self.assertEqual(capture.fitted_rate([], 0.25, 1.0), (None, 0))
        self.assertIsNone(capture.fitted_rate([0.0, 0.3], 0.25, 1.0)[0])


class ToolReports(unittest.TestCase):
    def test_ours_counts_the_loss_over_the_numbered_span(self):
        rx = "\n".join(json.dumps(r) for r in [
            {"mode": "rx", "interval": 1, "ms": 1001, "datagrams": 500, "loss_pct": 0.0},
            {"mode": "rx", "interval": 2, "ms": 1001, "datagrams": 990, "loss_pct": 1.0},
            {"mode": "rx", "interval": 3, "ms": 1001, "datagrams": 1001, "loss_pct": 0.0},
            {"mode": "rx", "interval": 4, "ms": 1001, "datagrams": 0, "loss_pct": 100.0},
        ])
        got = tools.Ours.receiver_figures(rx, "")
        self.assertEqual(got["own_received"], 2491)
        self.assertAlmostEqual(got["own_loss_pct"], 100.0 * 10 / 2501, places=6)
        # Only the middle interval is wholly inside the sender's run.
        self.assertAlmostEqual(got["own_received_per_s"], 990 / 1.001, places=6)

    def test_ours_sender_rate_over_completed_intervals(self):
        tx = '{"mode":"tx","interval":1,"ms":1001,"datagrams":2002,"rate_mbps":1}\n' \
             '{"mode":"tx","interval":2,"ms":1002,"datagrams":2004,"rate_mbps":1}\n'
        got = tools.Ours.sender_figures(tx, 16)
        self.assertEqual(got["own_sent"], 4006)
        self.assertAlmostEqual(got["own_sent_per_s"], 2000.0)

    def test_iperf2_reports(self):
        client = "19700101000000,10.77.0.1,37535,10.77.0.2,5001,1,0.0-2.0,7681420,30725495\n"
        server = ("19700101000000,10.77.0.1,37535,10.77.0.2,5001,1,0.0-2.0,7620204,30481562,"
                  "0.000,3826,480085,0.797,0\n")
        iperf = tools.Iperf2()
        sent = iperf.sender_figures(client, 20)
        self.assertEqual(sent["own_sent"], 384071)
        self.assertAlmostEqual(sent["own_sent_per_s"], 384071 / 2.0)
        got = iperf.receiver_figures(server, client)
        self.assertEqual(got["own_received"], 480085 - 3826)
        self.assertAlmostEqual(got["own_loss_pct"], 0.797)
        self.assertIsNone(iperf.receiver_figures("", client)["own_loss_pct"])

    def test_iperf3_reports(self):
        client = json.dumps({"end": {"sum": {"packets": 1000, "lost_packets": 3,
                                             "lost_percent": 0.3, "seconds": 2.0}}})
        self.assertAlmostEqual(tools.Iperf3.sender_figures(client, 16)["own_sent_per_s"], 500)
        got = tools.Iperf3.receiver_figures("", client)
        self.assertEqual(got["own_received"], 997)
        self.assertAlmostEqual(got["own_loss_pct"], 0.3)


class Table(unittest.TestCase):
    def test_ratios_against_ours_and_gaps(self):
        table = report.Table(["ours", "iperf3"], ["iperf3"])
        table.add("sent/s", {"ours": 200000.0, "iperf3": 100000.0})
        table.add("loss %", {"ours": 0.0, "iperf3": 0.5}, 4, ratios=False)
        table.add("missing", {"ours": None, "iperf3": 2.0})
        lines = table.text().splitlines()
        self.assertIn("2.000x", lines[1])
        self.assertIn("200,000", lines[1])
        self.assertTrue(lines[2].rstrip().endswith("-"))
        self.assertIn("-", lines[3].split())

    def test_median_skips_missing_figures(self):
        self.assertEqual(report.median([3.0, None, 1.0, 2.0]), 2.0)
        self.assertIsNone(report.median([None]))


class Offload(unittest.TestCase):
    def test_received_is_our_receivers_count_where_it_ran(self):
        # The kernel counts a coalesced buffer once: our receiver's own count comes first.
        self.assertEqual(offload.received_per_s(
            {"own_received_per_s": 900.0, "kernel_received_per_s": 30.0}), 900.0)
        self.assertEqual(offload.received_per_s({"kernel_received_per_s": 30.0}), 30.0)

    def test_faster_paths_take_their_options_on_both_sides(self):
        path = type("P", (), {"dest": "10.77.0.2"})()
        senders = {s.name: s for s in offload.senders("cli", "loop")}
        self.assertEqual(sorted(senders), sorted(offload.NAMES))
        self.assertEqual(senders["gso"].sender_argv(path, 16, 0, 3)[-1], "--gso")
        self.assertEqual(senders["gso-2streams"].sender_argv(path, 16, 0, 3)[-3:],
                         ["--gso", "--streams", "2"])
        self.assertEqual(senders["gso"].receiver_argv(path, 3)[-3:], ["--gro", "--batch", "16"])
        self.assertEqual(senders["ref-gso"].sender_argv(path, 16, 0, 3)[-2:], ["--gso", "128"])


@unittest.skipUnless(os.environ.get("QMB_SENDLOOP"), "QMB_SENDLOOP names the built send loop")
class SendLoop(unittest.TestCase):
    def run_loop(self, *args):
        return subprocess.run([os.environ["QMB_SENDLOOP"], *args], capture_output=True,
                              text=True, timeout=10)

    def test_refuses_unbounded_or_unaddressed_runs(self):
        cases = [
            [],
            ["--payload", "16", "--duration", "1"],
            ["--dest", "127.0.0.1", "--payload", "16"],
            ["--dest", "127.0.0.1", "--payload", "16", "--duration", "0"],
            ["--dest", "127.0.0.1", "--payload", "16", "--duration", "1x"],
            ["--dest", "127.0.0.1", "--payload", "7", "--duration", "1"],
            ["--dest", "127.0.0.1", "--payload", "1473", "--duration", "1"],
            ["--dest", "127.0.0.1", "--payload", "16.5", "--duration", "1"],
            ["--dest", "127.0.0.1", "--payload", "16", "--duration", "1", "--port", "0"],
            ["--dest", "127.0.0.1", "--payload", "1e300", "--duration", "1"],
            ["--dest", "127.0.0.1", "--payload", "nan", "--duration", "1"],
            ["--dest", "127.0.0.1", "--payload", "16", "--duration", "inf"],
            ["--dest", "127.0.0.1", "--payload", "16", "--duration", "1", "--port", "nan"],
            ["--dest", "010.0.0.256", "--payload", "16", "--duration", "1"],
            ["--dest", "127.0.0.1", "--payload", "16", "--duration", "1", "--connect", "2"],
            ["--dest", "127.0.0.1", "--payload", "16", "--duration", "1", "--loud", "1"],
            ["--dest", "127.0.0.1", "--payload", "16", "--duration"],
            ["--dest", "127.0.0.1", "--payload", "16", "--duration", "1", "--gso", "129"],
            ["--dest", "127.0.0.1", "--payload", "16", "--duration", "1", "--gso", "2.5"],
            ["--dest", "127.0.0.1", "--payload", "16", "--duration", "1", "--rate", "-1"],
        ]
        for args in cases:
            with self.subTest(args=args):
                done = self.run_loop(*args)
                self.assertEqual(done.returncode, 2)
                self.assertIn("usage:", done.stderr)
                self.assertEqual(done.stdout, "")

    def test_a_bounded_run_reports_what_the_socket_took(self):
        # Port 1 on the loopback: nobody listens, nothing leaves the host.
        for more in ([], ["--gso", "64"]):
            with self.subTest(more=more):
                done = self.run_loop("--dest", "127.0.0.1", "--port", "1", "--payload", "16",
                                     "--duration", "0.2", *more)
                self.assertEqual(done.returncode, 0, done.stderr)
                got = json.loads(done.stdout)
                self.assertGreater(got["datagrams"], 0)
                self.assertEqual(got["refused"], 0)
                self.assertGreaterEqual(got["seconds"], 0.2)
                self.assertLess(got["seconds"], 2.0)
                if more:
                    self.assertEqual(got["datagrams"] % 64, 0)

    def test_a_paced_run_sends_each_millisecond_what_is_due(self):
        done = self.run_loop("--dest", "127.0.0.1", "--port", "1", "--payload", "16",
                             "--duration", "0.5", "--rate", "10000")
        self.assertEqual(done.returncode, 0, done.stderr)
        got = json.loads(done.stdout)
        # 10 a millisecond for half a second, the last millisecond's perhaps not yet.
        self.assertGreaterEqual(got["datagrams"], 4900)
        self.assertLessEqual(got["datagrams"], 5010)
        self.assertEqual(got["refused"], 0)


class LineRate(unittest.TestCase):
    def test_every_row_has_its_tool_and_the_xdp_rows_take_the_xdp_path(self):
        path = type("P", (), {"dest": "10.77.0.2"})()
        got = {t.name: t for t in linerate.xdp_tools("cli")}
        self.assertEqual(sorted(got), sorted(linerate.XDP_NAMES))
        self.assertNotIn("--xdp", got["default"].sender_argv(path, 16, 0, 3))
        self.assertEqual(got["xdp-rx"].receiver_argv(path, 3)[-3:], ["--xdp", "--interface", "eth0"])
        self.assertEqual(got["xdp-tx"].sender_argv(path, 16, 0, 3)[-1], "--xdp")
        self.assertIsInstance(got["xdp-napi"], linerate.ThreadedNapi)

    def test_the_receive_threads_rows_take_the_streams_ports_as_they_come(self):
        # The streams bind consecutive ports, which the threads spread by: nothing is probed.
        path = type("P", (), {"dest": "10.77.0.2"})()
        threads = {s.name: s for s in offload.senders("cli", "loop")}["threads4"]
        self.assertFalse(hasattr(threads, "spread"))
        self.assertEqual(threads.sender_argv(path, 16, 0, 3)[-4:],
                         ["--json", "--gso", "--streams", "4"])

    def test_the_bare_receive_loop_reports_its_rate(self):
        got = linerate.RecvLoop.receiver_figures(
            '{"mode":"recvloop","datagrams":2000000,"seconds":2.0}\n', "")
        self.assertEqual(got, {"own_received": 2000000, "own_received_per_s": 1000000.0})

    def test_all_busy_trials_give_the_spread_figure(self):
        spread = [{"tool": "threads4", "all_busy": n != 3} for n in range(10)]
        _, targets, figures = linerate.summarise([], [], spread, lambda *a, **k: [],
                                                 lambda *a, **k: {"verdict": a[1]})
        self.assertEqual(figures["spread/threads4/all-busy-trials"], 9.0)


class Floors(unittest.TestCase):
    def test_the_file_of_the_repository_reads(self):
        rows = floors.load(os.path.join(HERE, "floors.txt"))
        self.assertIn(("send/veth/16/ours:iperf3", ">=", 1.15), rows)
        self.assertIn(("pace/loopback/10000/cpu/ours:iperf3", "<=", 0.6), rows)

    def test_a_row_below_its_floor_or_without_a_figure_fails_one_left_out_does_not(self):
        rows = [("a", ">=", 1.15), ("b", "<=", 0.6), ("c", "<", 0.01), ("d", ">=", 2.0),
                ("e", ">=", 2.0)]
        verdicts = floors.check(rows, {"a": 1.15, "b": 0.61, "c": 0.0}, lambda f: f != "e")
        self.assertEqual([v["verdict"] for v in verdicts],
                         ["met", "NOT met", "met", "no figure", "not run"])
        self.assertEqual([v["figure"] for v in floors.failed(verdicts)], ["b", "d"])

    def test_a_malformed_row_names_its_line(self):
        path = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"floors-{os.getpid()}.txt")
        with open(path, "w") as f:
            f.write("# heading\n\nsend/x >= 1.1\nsend/y => 2\n")
        try:
            with self.assertRaisesRegex(ValueError, ":4: want FIGURE OP LIMIT"):
                floors.load(path)
        finally:
            os.remove(path)


if __name__ == "__main__":
    unittest.main()
