#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Sends a receiver on ADDR port 1500 what no transmitter of ours would: odd sizes, random
bytes, sequence 0, duplicates, reordered and restarted numbering, absurd length fields.
Spread over about a second and a half, so that the disturbance spans interval ends. Prints
how many datagrams it sent."""

import random
import socket
import struct
import sys
import time


def header(sequence, length=1472, size=1472):
    return struct.pack("<Ii", sequence, length) + bytes(size - 8)


def groups(rng):
    yield [bytes(n) for n in (0, 1, 7, 8, 1472, 1473, 65507)]
    yield [rng.randbytes(n) for n in (0, 1, 7, 8, 1472, 1473, 65507)]
    yield [rng.randbytes(rng.randrange(0, 1500)) for _ in range(50)]
    yield [header(0), header(0, 8, 8), header(0)]
    yield [header(5)] * 20
    yield [header(s) for s in rng.sample(range(100, 130), 30)]
    yield [header(s) for s in (0xFFFFFFFE, 0xFFFFFFFF, 0, 1, 2)]
    yield [header(s) for s in range(1, 51)]
    yield [header(7, length) for length in (0x7FFFFFFF, -1, -46, -0x80000000, 0)]
    yield [header(3000000000), header(1)]


def main():
    addr = sys.argv[1]
    rng = random.Random(1500)
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sent = 0
    for group in groups(rng):
        for datagram in group:
            sock.sendto(datagram, (addr, 1500))
            sent += 1
        time.sleep(0.15)
    print(sent)


if __name__ == "__main__":
    main()
