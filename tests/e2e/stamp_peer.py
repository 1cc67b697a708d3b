#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""A STAMP Session-Reflector and Session-Sender written from RFC 8762 alone (unauthenticated
mode, sections 4.2.1 and 4.3.1; NTP timestamps; the Error Estimate of RFC 4656 4.1.2), standard
library only, to check quillmere-cli's ping and reflect against.

  stamp_peer.py reflect --port P [--hold-ms MS]
      answers every packet, stamping T2 with the kernel's receive stamp and T3 just before the
      send after holding it MS, what follows the 44 octets returned as it came (RFC 8762 alone:
      no TLV understood); prints one JSON line per packet it read.
  stamp_peer.py send --dest A --port P --count N --size S [--ssid X] [--rate PPS] [--timeout S]
      sends N test packets, each after the reply to the one before or its timeout; prints one
      JSON line per packet sent, per reply and per timeout."""

import argparse
import json
import socket
import struct
import sys
import time

NTP_UNIX = 2208988800
SO_TIMESTAMPNS = 35  # asm-generic/socket.h; SCM_TIMESTAMPNS is the same number
IP_RECVTTL, IP_TTL = 12, 2
SENDER = struct.Struct("!IQHH28x")  # seq, timestamp, error estimate, MBZ (RFC 8972: SSID), MBZ
REFLECTOR = struct.Struct("!IQHHQIQHHB3x")  # 4.3.1, 44 octets


def ntp(ns):
    sec, rest = divmod(ns, 10**9)
    return ((sec + NTP_UNIX) & 0xFFFFFFFF) << 32 | (rest << 32) // 10**9


def from_ntp(stamp):
    sec, frac = stamp >> 32, stamp & 0xFFFFFFFF
    era = 0 if sec & 0x80000000 else 1 << 32
    return (sec + era - NTP_UNIX) * 10**9 + (frac * 10**9 + (1 << 31) >> 32)


def error_estimate(sync, scale, multiplier):
    return (0x8000 if sync else 0) | (scale & 0x3F) << 8 | multiplier


def receive(sock, room=70000):
    """(data, source, kernel receive stamp ns, TTL) of one datagram."""
    data, ancillary, _, source = sock.recvmsg(room, 1024)
    stamp, ttl = None, None
    for level, kind, value in ancillary:
        if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS:
            sec, nsec = struct.unpack("qq", value[:16])
            stamp = sec * 10**9 + nsec
        elif level == socket.IPPROTO_IP and kind == IP_TTL:
            ttl = struct.unpack("i", value[:4])[0]
    return data, source, stamp, ttl


def open_socket(port=0):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
    s.setsockopt(socket.IPPROTO_IP, IP_RECVTTL, 1)
    s.setsockopt(socket.IPPROTO_IP, socket.IP_TTL, 255)
    s.bind(("0.0.0.0", port))
    return s


def reflect(args):
    sock = open_socket(args.port)
    print(json.dumps({"ready": True}), flush=True)
    while True:
        data, source, t2, ttl = receive(sock)
        if len(data) < SENDER.size:
            print(json.dumps({"short": len(data)}), flush=True)
            continue
        seq, stamp, err, ssid = SENDER.unpack_from(data)
        print(json.dumps({"seq": seq, "timestamp": stamp, "error": err, "mbz14": ssid,
                          "mbz_zero": not any(data[16:44]), "length": len(data),
                          "rest": data[44:].hex(), "t2": t2, "ttl": ttl,
                          "from_port": source[1]}), flush=True)
        # Held before the answer, with T2 and T3 as they were: the residence, not the path.
        due = t2 + int(args.hold_ms * 10**6)
        time.sleep(max(0, due - time.time_ns() - 300_000) / 1e9)
        while time.time_ns() < due:
            pass
        head = REFLECTOR.pack(seq, ntp(time.time_ns()), error_estimate(False, 0, 1), 0, ntp(t2),
                              seq, stamp, err, 0, ttl)
        sock.sendto(head + data[44:], source)


def send(args):
    sock = open_socket()
    sock.settimeout(args.timeout)
    dest = (args.dest, args.port)
    padding = bytes((i * 7 + 3) & 0xFF for i in range(args.size - SENDER.size))
    for seq in range(args.count):
        t1 = time.time_ns()
        packet = SENDER.pack(seq, ntp(t1), error_estimate(False, 10, 3), args.ssid) + padding
        sock.sendto(packet, dest)
        print(json.dumps({"sent": seq, "t1": t1, "hex": packet.hex()}), flush=True)
        try:
            data, source, t4, _ = receive(sock)
        except socket.timeout:
            print(json.dumps({"timeout": seq}), flush=True)
            continue
        print(json.dumps({"reply": data.hex(), "t4": t4, "from": list(source)}), flush=True)
        time.sleep(1 / args.rate)
    # What a reflector must count and drop, each without an answer: too short, MBZ set.
    sock.sendto(bytes(43), dest)
    sock.sendto(SENDER.pack(99, ntp(time.time_ns()), 1, 0)[:20] + b"\x01" + bytes(23), dest)
    sock.settimeout(0.3)
    try:
        data, _, _, _ = receive(sock)
        print(json.dumps({"unexpected": data.hex()}), flush=True)
    except socket.timeout:
        pass
    print(json.dumps({"done": True}), flush=True)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("role", choices=["reflect", "send"])
    p.add_argument("--dest")
    p.add_argument("--port", type=int, default=862)
    p.add_argument("--hold-ms", type=float, default=0)
    p.add_argument("--count", type=int, default=10)
    p.add_argument("--size", type=int, default=44)
    p.add_argument("--ssid", type=int, default=0)
    p.add_argument("--rate", type=float, default=100)
    p.add_argument("--timeout", type=float, default=1.0, help="the wait for each reply, s")
    args = p.parse_args()
    reflect(args) if args.role == "reflect" else send(args)


if __name__ == "__main__":
    sys.exit(main())
