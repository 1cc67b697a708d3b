#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Sends bursts of BURST datagrams of 1400 bytes to ADDR:PORT, one burst every GAP_MS, for
SECONDS: cross traffic that fills a queue at once and lets it drain. Prints how many it sent."""

import socket
import sys
import time


def main():
    addr, port, burst, gap_ms, seconds = (sys.argv[1], int(sys.argv[2]), int(sys.argv[3]),
                                          float(sys.argv[4]), float(sys.argv[5]))
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    payload = bytes(1400)
    start = time.monotonic()
    sent, n = 0, 0
    while True:
        due = start + n * gap_ms / 1000
        if due - start > seconds:
            break
        time.sleep(max(0.0, due - time.monotonic()))
        for _ in range(burst):
            try:
                sock.sendto(payload, (addr, port))
                sent += 1
            except OSError:
                pass  # an ICMP error of an earlier datagram; the next one goes
        n += 1
    print(sent)


if __name__ == "__main__":
    main()
