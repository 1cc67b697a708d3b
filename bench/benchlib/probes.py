# SPDX-License-Identifier: MIT
"""What the kernel says about a run: UDP counters of both ends, CPU time and peak memory of
a process."""

import glob
import os
import time

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """User plus system time of the whole process (all threads) so far: the scheduler's
    nanoseconds on the CPU of each thread where the kernel keeps them (a paced run's 1 % is a
    tick or two of the clock-tick counts over a window), else those clock ticks."""
    runs = []
    for stat in glob.glob(f"/proc/{pid}/task/*/schedstat"):
        try:
            with open(stat) as f:
                runs.append(int(f.read().split()[0]))
        except (OSError, ValueError, IndexError):
            pass  # a thread that ended meanwhile
    if runs:
        return sum(runs) / 1e9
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


class Sample:
    """Counters and process times taken together at one moment."""

    def __init__(self, path, pids):
        self.tx_udp = path.tx.udp_counters()
        self.at = time.monotonic()
        self.rx_udp = path.rx.udp_counters()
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
