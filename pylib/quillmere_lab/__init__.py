# SPDX-License-Identifier: MIT
"""Hosts of a test's own, for the end-to-end tests and the benchmarks: network namespaces joined
by veth links, bounded processes inside them, packet captures and the kernel's counters. Each
helper is a context manager and removes what it made on every way out; Lab holds them all.
main() runs a script's cases, each reporting its own result (cases.py)."""

from .checks import SKIP, CheckFailed, check, wait_until
from .hosts import Host, Lab, skip_unless_possible
from .cases import Skip, defer, main, note, run_cases, variants
from .procs import Proc, exit_cleanly_on_signals
from .capture import Capture, Frame, read_pcap, udp_of_frame
from .counters import NftCounters, bound_ports, link_counters, udp_counters

__all__ = [
    "SKIP", "CheckFailed", "check", "wait_until", "Host", "Lab", "skip_unless_possible",
    "Skip", "defer", "main", "note", "run_cases", "variants",
    "Proc", "exit_cleanly_on_signals", "Capture", "Frame", "read_pcap", "udp_of_frame",
    "NftCounters", "bound_ports", "link_counters", "udp_counters",
]
