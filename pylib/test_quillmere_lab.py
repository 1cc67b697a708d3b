"""quillmere_lab: its readings of kernel texts and capture files, and (as root) hosts that it
makes and removes, counters and captures on a link between two of them.
Usage: test_quillmere_lab.py [Readings|Hosts]; exits 77 when every test run was skipped."""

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
from quillmere_lab import Lab, read_pcap  # noqa: E402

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
