"""The two benchmark paths: a namespace of its own with only its loopback, and a veth pair
between two namespaces. All are made by this process, named after its PID, and removed on exit.
"""

import os
import subprocess
import time

from . import procs

VETH_TX_ADDR = "10.77.0.1"
VETH_RX_ADDR = "10.77.0.2"


def _ip(*args):
    subprocess.run(["ip", *args], check=True, stdout=subprocess.DEVNULL)


class Path:
    """Where a sender and a receiver run and how the sender reaches the receiver."""

    def __init__(self, name, tx_ns, rx_ns, dest, capture_if):
        self.name = name
        self.tx_ns = tx_ns
        self.rx_ns = rx_ns
        self.dest = dest
        self.capture_if = capture_if
        self.anchors = {}

    def exec_argv(self, ns, argv):
        return ["ip", "netns", "exec", ns, *argv]

    def net_file(self, ns, name):
        """A /proc/net file as seen inside ns, read through a process that lives there."""
        with open(f"/proc/{self.anchors[ns].pid}/net/{name}") as f:
            return f.read()


class Namespaces:
    """Context manager: makes the loopback and the veth paths, removes them on every exit."""

    def __init__(self):
        tag = f"qmb-{os.getpid()}"
        self.names = [f"{tag}-lo", f"{tag}-tx", f"{tag}-rx"]
        self.veth = (f"qmbt{os.getpid()}", f"qmbr{os.getpid()}")
        self.made = []
        self.paths = {}

    def __enter__(self):
        try:
            self._make()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def _make(self):
        lo_ns, tx_ns, rx_ns = self.names
        for ns in self.names:
            _ip("netns", "add", ns)
            self.made.append(ns)
            _ip("-n", ns, "link", "set", "lo", "up")
        tx_if, rx_if = self.veth
        _ip("link", "add", tx_if, "type", "veth", "peer", "name", rx_if)
        _ip("link", "set", tx_if, "netns", tx_ns)
        _ip("link", "set", rx_if, "netns", rx_ns)
        _ip("-n", tx_ns, "addr", "add", f"{VETH_TX_ADDR}/24", "dev", tx_if)
        _ip("-n", rx_ns, "addr", "add", f"{VETH_RX_ADDR}/24", "dev", rx_if)
        _ip("-n", tx_ns, "link", "set", tx_if, "up")
        _ip("-n", rx_ns, "link", "set", rx_if, "up")
        self.paths["loopback"] = Path("loopback", lo_ns, lo_ns, "127.0.0.1", "lo")
        self.paths["veth"] = Path("veth", tx_ns, rx_ns, VETH_RX_ADDR, rx_if)
        # One sleeping process per namespace, to read its counters without starting a process.
        anchors = {ns: procs.start(["ip", "netns", "exec", ns, "sleep", "86400"])
                   for ns in self.names}
        for path in self.paths.values():
            path.anchors = anchors
        for ns, proc in anchors.items():
            _wait_inside(proc.pid, ns)
        _wait_link_up(self.paths["veth"])

    def __exit__(self, *_exc):
        procs.stop_all()
        for ns in reversed(self.made):
            subprocess.run(["ip", "netns", "delete", ns], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        self.made.clear()
        return False


def _wait_inside(pid, ns):
    # The anchor has joined ns once its network namespace differs from ours.
    mine = os.readlink("/proc/self/ns/net")
    deadline = time.monotonic() + 5.0
    while time.monotonic() < deadline:
        try:
            if os.readlink(f"/proc/{pid}/ns/net") != mine and \
                    "sleep" in open(f"/proc/{pid}/comm").read():
                return
        except FileNotFoundError:
            break
        time.sleep(0.01)
    raise RuntimeError(f"could not start a process inside {ns}")


def _wait_link_up(path):
    deadline = time.monotonic() + 5.0
    while time.monotonic() < deadline:
        state = path.net_file(path.rx_ns, "dev")
        if path.capture_if in state:
            out = subprocess.run(["ip", "-n", path.rx_ns, "-o", "link", "show", path.capture_if],
                                 capture_output=True, text=True).stdout
            if "LOWER_UP" in out:
                return
        time.sleep(0.02)
    raise RuntimeError("the veth pair did not come up")
