#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Sends COUNT test datagrams of 16-byte payload (62-byte frames) to ADDR port 1500, one a
millisecond, each with its send stamp in bytes 8..15 as tx --timestamps writes it (the monotonic
clock's nanoseconds, little-endian), less OFFSET_MS on every second one: the transit then
alternates by OFFSET_MS, which is the jitter a receiver must find. Prints how many it sent."""

import socket
import struct
import sys
import time


def main():
    addr, count, offset_ns = sys.argv[1], int(sys.argv[2]), int(float(sys.argv[3]) * 1e6)
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    start = time.monotonic_ns()
    for n in range(1, count + 1):
        due = start + n * 1_000_000
        while time.monotonic_ns() < due:
            pass
        stamp = time.monotonic_ns() - (n % 2) * offset_ns
        sock.sendto(struct.pack("<IiQ", n, 16, stamp), (addr, 1500))
    print(count)


if __name__ == "__main__":
    main()
