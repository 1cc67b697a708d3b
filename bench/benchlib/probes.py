"""What the kernel says about a run: UDP counters of a namespace, CPU time and peak memory of
a process, bound sockets."""

import os
import time

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def udp_counters(snmp_text):
    """The Udp line pair of /proc/net/snmp as a dict of ints."""
    rows = [line.split() for line in snmp_text.splitlines() if line.startswith("Udp:")]
    names, values = rows[0][1:], rows[1][1:]
    return {name: int(value) for name, value in zip(names, values)}


def cpu_seconds(pid):
    """User plus system time of the whole process (all threads) so far."""
    with open(f"/proc/{pid}/stat") as f:
        # Fields after the command name, which may hold blanks, start after its ')'.
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def peak_rss_kib(pid):
    """VmHWM: the most resident memory the process has held so far."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return None


def bound_ports(net_text, state=None):
    """Local ports in a /proc/net/udp or tcp table, optionally only those in one state."""
    ports = set()
    for line in net_text.splitlines()[1:]:
        fields = line.split()
        if state is None or fields[3] == state:
            ports.add(int(fields[1].split(":")[1], 16))
    return ports


def is_bound(path, ns, proto, port):
    """True once a socket of proto ("udp" or "tcp", IPv4 or IPv6) is bound (tcp: listening)."""
    state = "0A" if proto == "tcp" else None
    return any(port in bound_ports(path.net_file(ns, table), state)
               for table in (proto, proto + "6"))


def wait_until(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.01)
    raise RuntimeError(f"timed out waiting for {what}")


class Sample:
    """Counters and process times taken together at one moment."""

    def __init__(self, path, pids):
        self.tx_udp = udp_counters(path.net_file(path.tx_ns, "snmp"))
        self.at = time.monotonic()
        self.rx_udp = udp_counters(path.net_file(path.rx_ns, "snmp"))
        self.cpu = {}
        self.rss = {}
        for role, pid in pids.items():
            try:
                self.cpu[role] = cpu_seconds(pid)
                self.rss[role] = peak_rss_kib(pid)
            except (FileNotFoundError, ProcessLookupError):
                self.cpu[role] = self.rss[role] = None


def window_figures(first, last):
    """Rates and shares between two samples of one run."""
    seconds = last.at - first.at

    def delta(side, name):
        return getattr(last, side)[name] - getattr(first, side)[name]

    sent = delta("tx_udp", "OutDatagrams")
    figures = {
        "window_s": seconds,
        "kernel_sent": sent,
        "kernel_sent_per_s": sent / seconds,
        "kernel_received": delta("rx_udp", "InDatagrams"),
        "kernel_received_per_s": delta("rx_udp", "InDatagrams") / seconds,
        "rcvbuf_errors": delta("rx_udp", "RcvbufErrors"),
        "in_errors": delta("rx_udp", "InErrors"),
        "sndbuf_errors": delta("tx_udp", "SndbufErrors"),
        "rcvbuf_errors_pct": 100.0 * delta("rx_udp", "RcvbufErrors") / sent if sent else None,
    }
    for role in first.cpu:
        a, b = first.cpu[role], last.cpu[role]
        figures[f"{role}_cpu_pct"] = None if a is None or b is None else 100.0 * (b - a) / seconds
        figures[f"{role}_peak_rss_kib"] = last.rss[role]
    return figures
