#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""A hostile host's datagrams, from a raw socket with any source address and port, for a bounded
time. Run inside a test's own network namespace only.

  forger.py reports SRC DST SECONDS   forged reports from SRC:1500 to every ephemeral port of DST:
                                      an end of stream with every number arrived (the old layout
                                      and the new one with a guessed cookie), and one with none
  forger.py flood SRC DST PPS SECONDS PORTS
                                      test datagrams to DST:1500, each from the next of PORTS
                                      source ports of SRC, numbered at random
  forger.py streams SRC DST PPS SECONDS PORTS STEP
                                      the same, each port's numbers in order as a real stream's:
                                      1, 1 + STEP, 1 + 2 STEP, ...
  forger.py newports SRC DST EVERY_MS SECONDS
                                      a datagram numbered 1 from a new port of SRC (25000 on)
                                      every EVERY_MS ms
  forger.py jumps SRC:PORT DST PPS SECONDS STEP
                                      test datagrams from SRC:PORT numbered STEP apart
  forger.py numbers SRC:PORT DST N...  one test datagram of each number N
  forger.py spoof SRC:PORT DST COUNT  COUNT test datagrams that ask for reports (a cookie), in
                                      order, from SRC:PORT to DST:1500, one a millisecond

Prints the datagrams and bytes (UDP payload) it sent."""

import os
import random
import socket
import struct
import sys
import time

EPHEMERAL = range(32768, 61000)


def packet(src, sport, dst, dport, payload):
    """An IPv4 header (the kernel fills in its length, checksum and id) and a UDP header
    without a checksum (0, which IPv4 allows)."""
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 0, 0, 0x4000, 64, socket.IPPROTO_UDP, 0,
                     socket.inet_aton(src), socket.inet_aton(dst))
    return ip + struct.pack("!HHHH", sport, dport, 8 + len(payload), 0) + payload


def report(version, highest, received, cookie):
    """A receiver's end-of-stream report, in the layout of that version (1: 112 bytes, 2: 128
    with the cookie and the receiver's run last)."""
    head = b"QMRP" + struct.pack("<IHHIIIQ", 0x80000000 | version, 2, 0, 0, 0xFFFFFFFF, 0,
                                 highest)
    counts = struct.pack("<5Q", received, 0, 0, 0, 0) * 2
    return head + counts + (struct.pack("<QQ", cookie, 1) if version >= 2 else b"")


def test_datagram(sequence, length, cookie=None):
    body = struct.pack("<Ii", sequence, length)
    if cookie is not None:
        body += struct.pack("<Q", cookie) + b"QC"
    return body + bytes(length - len(body))


class Raw:
    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        self.datagrams = 0
        self.bytes = 0

    def send(self, src, sport, dst, dport, payload):
        try:
            self.sock.sendto(packet(src, sport, dst, dport, payload), (dst, 0))
        except OSError:
            return  # a full queue: the flood goes on
        self.datagrams += 1
        self.bytes += len(payload)


def forged_reports(raw, src, dst, seconds):
    forged = [report(1, 0xFFFFFFFF, 0xFFFFFFFF, 0), report(2, 0xFFFFFFFF, 0xFFFFFFFF, 0),
              report(2, 1, 0, 0)]
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        for port in EPHEMERAL:
            for payload in forged:
                if payload[4] == 2:
                    payload = payload[:112] + os.urandom(8) + payload[120:]  # a guessed cookie
                raw.send(src, 1500, dst, port, payload)
            if port % 1024 == 0 and time.monotonic() >= end:
                break


def paced(pps, seconds):
    """0, 1, 2, ... each when due at pps, for seconds."""
    start = time.monotonic()
    n = 0
    while True:
        due = start + n / pps
        now = time.monotonic()
        if now - start >= seconds:
            return
        if now < due:
            time.sleep(min(due - now, 0.001))
            continue
        yield n
        n += 1


def flood(raw, src, dst, pps, seconds, ports):
    rng = random.Random(7)
    for n in paced(pps, seconds):
        raw.send(src, 20000 + n % ports, dst, 1500, test_datagram(rng.getrandbits(32), 64))


def streams(raw, src, dst, pps, seconds, ports, step):
    for n in paced(pps, seconds):
        raw.send(src, 20000 + n % ports, dst, 1500, test_datagram(1 + step * (n // ports), 64))


def newports(raw, src, dst, every_ms, seconds):
    for n in paced(1000 / every_ms, seconds):
        raw.send(src, 25000 + n, dst, 1500, test_datagram(1, 64))


def jumps(raw, source, dst, pps, seconds, step):
    src, sport = source.rsplit(":", 1)
    for n in paced(pps, seconds):
        raw.send(src, int(sport), dst, 1500, test_datagram((step * n) & 0xFFFFFFFF, 64))


def spoof(raw, source, dst, count):
    src, sport = source.rsplit(":", 1)
    start = time.monotonic()
    for n in range(1, count + 1):
        while time.monotonic() < start + n / 1000:
            pass
        raw.send(src, int(sport), dst, 1500, test_datagram(n, 18, 0xC0FFEE))


def main():
    mode, args = sys.argv[1], sys.argv[2:]
    raw = Raw()
    if mode == "reports":
        forged_reports(raw, args[0], args[1], float(args[2]))
    elif mode == "flood":
        flood(raw, args[0], args[1], float(args[2]), float(args[3]), int(args[4]))
    elif mode == "streams":
        streams(raw, args[0], args[1], float(args[2]), float(args[3]), int(args[4]), int(args[5]))
    elif mode == "newports":
        newports(raw, args[0], args[1], float(args[2]), float(args[3]))
    elif mode == "jumps":
        jumps(raw, args[0], args[1], float(args[2]), float(args[3]), int(args[4]))
    elif mode == "numbers":
        src, sport = args[0].rsplit(":", 1)
        for n in args[2:]:
            raw.send(src, int(sport), args[1], 1500, test_datagram(int(n, 0), 64))
    elif mode == "spoof":
        spoof(raw, args[0], args[1], int(args[2]))
    else:
        sys.exit(f"unknown mode {mode}")
    print(raw.datagrams, raw.bytes, flush=True)


if __name__ == "__main__":
    main()
