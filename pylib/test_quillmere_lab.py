# SPDX-License-Identifier: MIT
"""quillmere_lab: its readings of kernel texts and capture files, and (as root) hosts that it
makes and removes, counters and captures on a link between two of them.
Usage: test_quillmere_lab.py [Readings|Cases|Hosts]; exits 77 when every test run was skipped."""

import io
import os
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import quillmere_lab  # noqa: E402
from quillmere_lab import Lab, check, defer, read_pcap, variants  # noqa: E402
from quillmere_lab.cases import exit_code, run_cases  # noqa: E402

SNMP = """Ip: Forwarding DefaultTTL
Ip: 1 64
Udp: InDatagrams NoPorts InErrors OutDatagrams RcvbufErrors SndbufErrors InCsumErrors
Udp: 1000 2 7 1200 5 0 0
UdpLite: InDatagrams NoPorts
UdpLite: 0 0
"""

DEV = """Inter-|   Receive                                                |  Transmit
 face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls carrier compressed
    lo:     100       2    0    0    0     0          0         0      100       2    0    0    0     0       0          0
  eth0: 3000 30 0 1 0 0 0 0 4000 40 0 2 0 0 0 0
"""

UDP_TABLE = """  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid
  1: 0100007F:05DC 00000000:0000 07 00000000:00000000 00:00000000 00000000     0
  2: 00000000:1389 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0
"""


def write_pcap(file_name, frames, magic=0xA1B2C3D4, cut_last=False):
    """frames: (time, bytes); cut_last leaves the last record half written."""
    with open(file_name, "wb") as f:
        f.write(struct.pack("<IHHiIII", magic, 2, 4, 0, 0, 65535, 1))
        for k, (t, data) in enumerate(frames):
            sec = int(t)
            frac = round((t - sec) * (1e9 if magic == 0xA1B23C4D else 1e6))
            record = struct.pack("<IIII", sec, frac, len(data), len(data) + 4) + data
            if cut_last and k == len(frames) - 1:
                record = record[:len(record) - 3]
            f.write(record)


def udp_frame(dport, payload):
    ip = struct.pack(">BBHHHBBH4s4s", 0x45, 0, 20 + 8 + len(payload), 0, 0, 64, 17, 0,
                     bytes([10, 77, 0, 1]), bytes([10, 77, 0, 2]))
    return b"\xff" * 6 + b"\x02" * 6 + b"\x08\x00" + ip + \
        struct.pack(">HHHH", 40000, dport, 8 + len(payload), 0) + payload


class Readings(unittest.TestCase):
    def test_kernel_texts(self):
        udp = quillmere_lab.udp_counters(SNMP)
        self.assertEqual((udp["InDatagrams"], udp["OutDatagrams"], udp["RcvbufErrors"]),
                         (1000, 1200, 5))
        self.assertEqual(quillmere_lab.link_counters(DEV, "eth0"),
                         {"rx_bytes": 3000, "rx_packets": 30, "rx_drop": 1, "tx_bytes": 4000,
                          "tx_packets": 40, "tx_drop": 2})
        self.assertIsNone(quillmere_lab.link_counters(DEV, "eth1"))
        self.assertEqual(quillmere_lab.bound_ports(UDP_TABLE), {1500, 5001})
        self.assertEqual(quillmere_lab.bound_ports(UDP_TABLE, "0A"), {5001})

    def test_pcap_files_micro_nano_and_half_written(self):
        frames = [(1.5, udp_frame(1500, b"a")), (2.25, udp_frame(1500, b"bb")),
                  (3.000125, udp_frame(9, b""))]
        for magic in (0xA1B2C3D4, 0xA1B23C4D):
            for cut in (False, True):
                with self.subTest(magic=hex(magic), cut=cut), \
                        tempfile.NamedTemporaryFile(suffix=".pcap") as f:
                    write_pcap(f.name, frames, magic, cut)
                    got = read_pcap(f.name)
                    want = frames[:-1] if cut else frames
                    self.assertEqual(len(got), len(want))
                    for (t, data), frame in zip(want, got):
                        self.assertAlmostEqual(frame.time, t, places=6)
                        self.assertEqual((frame.data, frame.incl, frame.orig),
                                         (data, len(data), len(data) + 4))

    def test_udp_of_frame(self):
        self.assertEqual(quillmere_lab.udp_of_frame(udp_frame(1500, b"xyz")), (1500, b"xyz"))
        arp = b"\xff" * 12 + b"\x08\x06" + b"\0" * 28
        self.assertIsNone(quillmere_lab.udp_of_frame(arp))
        self.assertIsNone(quillmere_lab.udp_of_frame(b"\0" * 20))


class Cases(unittest.TestCase):
    def run_them(self, cases, env=None):
        out = io.StringIO()
        totals = run_cases(cases, env, out)
        return totals, out.getvalue().splitlines()

    def test_each_case_reports_and_the_run_goes_on_after_a_failure(self):
        ran = []

        def fails(env):
            ran.append("fails")
            check(False, "two lines\nof why")
            ran.append("after the failed check")

        def breaks(env):
            ran.append("breaks")
            {}["missing"]

        def skips(env):
            raise quillmere_lab.Skip("no dumpcap")

        def passes(env):
            ran.append(("passes", env))

        totals, lines = self.run_them([fails, breaks, skips, passes], env="the env")
        self.assertEqual(totals, (1, 2, 1))
        self.assertEqual(ran, ["fails", "breaks", ("passes", "the env")])
        self.assertEqual(lines[:5], ["TAP version 13", "1..4", "not ok 1 fails", "# two lines",
                                     "# of why"])
        self.assertEqual(lines[5], "not ok 2 breaks")
        self.assertTrue(any("KeyError" in l for l in lines if l.startswith("# ")))
        self.assertIn("ok 3 skips # SKIP no dumpcap", lines)
        self.assertIn("ok 4 passes", lines)
        self.assertEqual(lines[-1], "# Totals: pass:1 fail:2 skip:1")
        self.assertEqual(exit_code(*totals), 1)
        self.assertEqual(exit_code(0, 0, 3), quillmere_lab.SKIP)
        self.assertEqual(exit_code(2, 0, 1), 0)

    def test_variants_are_named_from_their_table(self):
        seen = []

        @variants(("small", 62, 1000), ("large", 1518, 0))
        def throughput(env, size, rate):
            seen.append((size, rate))
            check(rate, "rate 0")

        totals, lines = self.run_them([throughput])
        self.assertEqual(seen, [(62, 1000), (1518, 0)])
        self.assertEqual(totals, (1, 1, 0))
        self.assertEqual([l for l in lines if "ok " in l],
                         ["ok 1 throughput[small]", "not ok 2 throughput[large]"])

    def test_deferred_calls_run_last_first_at_the_end_of_their_case(self):
        calls = []

        def changes(env):
            defer(calls.append, "undo first change")
            defer(calls.append, "undo second change")
            cancelled = defer(calls.append, "cancelled")
            now = defer(calls.append, "run early")
            cancelled.cancel()
            now.run()
            calls.append("case ends")
            check(False, "failed after its changes")

        def next_case(env):
            calls.append("next case")

        def bad_clean_up(env):
            defer(calls.append, "still runs")
            defer(check, False, "clean-up failed")

        totals, lines = self.run_them([changes, next_case, bad_clean_up])
        self.assertEqual(calls, ["run early", "case ends", "undo second change",
                                 "undo first change", "next case", "still runs"])
        self.assertEqual(totals, (1, 2, 0))
        self.assertIn("# clean-up: clean-up failed", lines)

        # A signal (SystemExit from the Lab's handlers) ends the run, after the case's clean-up.
        def interrupted(env):
            defer(calls.append, "undone before the exit")
            raise SystemExit(128 + signal.SIGTERM)

        with self.assertRaises(SystemExit):
            self.run_them([interrupted, next_case])
        self.assertEqual(calls[-1], "undone before the exit")

    def test_a_script_of_cases_exits_with_its_verdict(self):
        script = ("import sys; sys.path.insert(0, %r); import quillmere_lab as q\n"
                  "def one(lab): q.check(lab.tag.startswith('qme-'), 'no lab')\n"
                  "def two(lab): q.check(False, 'two failed')\n"
                  "def three(lab): q.note('three ran')\n"
                  "q.main([one, two, three])\n" % os.path.dirname(os.path.abspath(__file__)))
        done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                              timeout=30)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertEqual([l for l in done.stdout.splitlines() if "ok " in l or l == "# three ran"],
                         ["ok 1 one", "not ok 2 two", "# three ran", "ok 3 three"])


COUNT = """
table inet qlt {
  counter seen {}
  chain input {
    type filter hook input priority 0; policy accept;
    udp dport 1500 counter name "seen"
  }
}
"""


def namespaces(tag):
    return [n for n in os.listdir("/run/netns") if n.startswith(tag)] \
        if os.path.isdir("/run/netns") else []


@unittest.skipUnless(os.geteuid() == 0, "needs root to make network namespaces")
class Hosts(unittest.TestCase):
    def test_counters_capture_and_cleanup_on_a_link(self):
        with Lab("qlt") as lab:
            tx, rx = lab.pair()
            lab.nft(rx, COUNT)
            seen = lab.counter(rx, "qlt", "seen")
            pcap = lab.capture(rx, "eth0", lab.scratch_file(".pcap"), 20, "udp dst port 1500")
            before = rx.link_counters("eth0")["rx_packets"]
            with tx.enter():
                sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            with sender:
                for k in range(5):
                    sender.sendto(b"n%d" % k, ("10.77.0.2", 1500))
            quillmere_lab.wait_until(lambda: seen.read()[0] == 5, 5, "five counted")
            self.assertEqual(rx.link_counters("eth0")["rx_packets"] - before, 5)
            self.assertEqual(rx.udp_counters()["NoPorts"], 5)
            quillmere_lab.wait_until(lambda: len(pcap.frames()) == 5, 10, "five captured")
            pcap.stop()
            self.assertEqual([quillmere_lab.udp_of_frame(f.data) for f in pcap.frames()],
                             [(1500, b"n%d" % k) for k in range(5)])
            with self.assertRaises(quillmere_lab.CheckFailed):
                lab.counter(rx, "qlt", "missing").read()
            made = namespaces(lab.tag)
            self.assertEqual(len(made), 2)
            scratch = lab.scratch()
        self.assertEqual(namespaces(lab.tag), [])
        self.assertFalse(os.path.exists(scratch))

    def test_processes_are_bounded_and_known_by_their_own_pid(self):
        with Lab("qlt") as lab:
            host = lab.host("p")
            started = time.monotonic()
            p = lab.spawn(host, ["sleep", "30"], 0.5)
            with open(f"/proc/{p.pid}/comm") as comm:
                self.assertEqual(comm.read().strip(), "sleep")
            # Its own time, not the bounding timeout's: a sleeper's is next to none.
            self.assertLess(p.cpu_seconds(), 0.5)
            self.assertNotEqual(p.wait(10), 0)
            self.assertLess(time.monotonic() - started, 5)
            listener = lab.spawn(host, ["python3", "-c", "import socket,time; s=socket.socket("
                                        "socket.AF_INET, socket.SOCK_DGRAM); s.bind(('', 1500));"
                                        " print('bound', flush=True); time.sleep(30)"], 20)
            host.wait_bound(1500)
            listener.wait_for("bound", 5)
            self.assertEqual(listener.finish(5, signal.SIGTERM), -signal.SIGTERM)

    def test_a_killed_owner_leaves_nothing(self):
        # The owner makes a host, says its tag, and is killed without any chance to clean up.
        script = ("import sys; sys.path.insert(0, %r); import quillmere_lab, time; "
                  "lab = quillmere_lab.Lab('qlt'); lab.host('k'); print(lab.tag, flush=True); "
                  "time.sleep(30)" % os.path.dirname(os.path.abspath(__file__)))
        owner = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE,
                                 text=True)
        tag = owner.stdout.readline().strip()
        self.assertEqual(len(namespaces(tag)), 1)
        owner.kill()
        owner.wait(5)
        owner.stdout.close()
        quillmere_lab.wait_until(lambda: not namespaces(tag), 10, "the watchdog's clean-up")


if __name__ == "__main__":
    result = unittest.main(exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    sys.exit(quillmere_lab.SKIP if result.testsRun == len(result.skipped) else 0)
