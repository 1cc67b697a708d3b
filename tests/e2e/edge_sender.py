#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Sends test datagrams of 1472-byte payload to ADDR port 1500, numbered FIRST, FIRST + 1, ...
COUNT of them at RATE a second, then (unless told --no-end) the closing datagram as tx writes it
after its last one: the next number in the sequence field, the last number taken at bytes 8-11,
the marker 'Q' 'E' at bytes 16-17. Bounded: COUNT / RATE seconds. Prints how many it sent.

  edge_sender.py ADDR COUNT RATE [--first N] [--no-end]"""

import argparse
import socket
import struct
import time

PAYLOAD = 1472


def datagram(sequence):
    return struct.pack("<Ii", sequence & 0xFFFFFFFF, PAYLOAD) + bytes(PAYLOAD - 8)


def closing(last):
    body = struct.pack("<IiII", (last + 1) & 0xFFFFFFFF, PAYLOAD, last & 0xFFFFFFFF, 0) + b"QE"
    return body + bytes(PAYLOAD - len(body))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("addr")
    p.add_argument("count", type=int)
    p.add_argument("rate", type=float)
    p.add_argument("--first", type=int, default=1)
    p.add_argument("--no-end", action="store_true")
    a = p.parse_args()
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.connect((a.addr, 1500))
    start = time.monotonic()
    for i in range(a.count):
        due = start + i / a.rate
        while (left := due - time.monotonic()) > 0:
            time.sleep(left - 0.0005 if left > 0.001 else 0)
        sock.send(datagram(a.first + i))
    if not a.no_end:
        sock.send(closing(a.first + a.count - 1))
    print(a.count, flush=True)


if __name__ == "__main__":
    main()
