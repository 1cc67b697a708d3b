# SPDX-License-Identifier: MIT
"""Source ports that put each of a few senders on a socket of its own in a receiver's
SO_REUSEPORT group. The kernel picks the socket by a hash of the addresses and ports, seeded
per boot and network namespace: four streams from four random ports land on four different
sockets of four only about one time in eleven. So the sockets are probed first (a group of
the same size on the same address and port, one datagram from each candidate port), and the
sending namespace's ephemeral range is narrowed to consecutive ports that land apart; the
streams, which bind to port 0, then take exactly those."""

import contextlib
import select
import socket

from . import tools, trials

FIRST_PORT = 40000
PROBED_PORTS = 2000


def _receivers(host, dest, count):
    sockets = []
    with host.enter():
        for _ in range(count):
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            sockets.append(s)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
            s.bind((dest, tools.OUR_PORT))
    return sockets


def _landing(path, receivers, port):
    """Which of the receivers a datagram from the source port lands on."""
    with path.tx.enter():
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        s.bind(("", port))
        s.sendto(bytes(16), (path.dest, tools.OUR_PORT))
    finally:
        s.close()
    ready, _, _ = select.select(receivers, [], [], 1.0)
    if not ready:
        raise trials.TrialError(f"the probe from port {port} did not arrive")
    ready[0].recv(64)
    return receivers.index(ready[0])


def window(path, streams, sockets):
    """The first of `streams` consecutive source ports that land evenly on a group of
    `sockets` on path's receiving address (as many on each); probed once per path."""
    found = getattr(path, "spread_windows", {})
    path.spread_windows = found
    if (streams, sockets) in found:
        return found[streams, sockets]
    receivers = _receivers(path.rx, path.dest, sockets)
    try:
        landed = []
        for port in range(FIRST_PORT, FIRST_PORT + PROBED_PORTS):
            landed.append(_landing(path, receivers, port))
            last = landed[-streams:]
            if len(last) == streams and all(last.count(i) == streams // sockets
                                            for i in range(sockets)):
                found[streams, sockets] = port - streams + 1
                return found[streams, sockets]
    finally:
        for s in receivers:
            s.close()
    raise trials.TrialError(f"no {streams} consecutive ports land evenly on {sockets} sockets")


@contextlib.contextmanager
def ports(path, spread):
    """The sending namespace's ephemeral ports narrowed to such a window of spread = (streams,
    sockets) while the block runs (None: left alone)."""
    if not spread:
        yield
        return
    count = spread[0]
    first = window(path, *spread)
    key = "net/ipv4/ip_local_port_range"
    with path.tx.enter():
        with open("/proc/sys/" + key) as f:
            before = " ".join(f.read().split())
    path.tx.sysctl(**{key: f"{first} {first + count - 1}"})
    try:
        yield
    finally:
        path.tx.sysctl(**{key: before})
