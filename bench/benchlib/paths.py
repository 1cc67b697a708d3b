# SPDX-License-Identifier: MIT
"""The two benchmark paths: a namespace of its own with only its loopback, and a veth pair
between two namespaces, all made in the benchmark's Lab (removed with it)."""

from quillmere_lab import wait_until

VETH_TX_ADDR = "10.77.0.1"
VETH_RX_ADDR = "10.77.0.2"


class Path:
    """Where a sender and a receiver run (hosts tx and rx) and how the sender reaches the
    receiver; spawn() starts a bounded process in one of them."""

    def __init__(self, lab, name, tx, rx, dest, capture_if):
        self.lab = lab
        self.name = name
        self.tx = tx
        self.rx = rx
        self.dest = dest
        self.capture_if = capture_if

    def spawn(self, host, argv, limit, env=None):
        return self.lab.spawn(host, argv, limit, env=env)


def make(lab):
    """{"loopback": Path, "veth": Path}."""
    lo = lab.host("lo")
    tx, rx = lab.pair(VETH_TX_ADDR, VETH_RX_ADDR)
    wait_until(lambda: "LOWER_UP" in rx.ip("-o", "link", "show", "eth0"), 5,
               "the veth pair to come up")
    return {"loopback": Path(lab, "loopback", lo, lo, "127.0.0.1", "lo"),
            "veth": Path(lab, "veth", tx, rx, VETH_RX_ADDR, "eth0")}
