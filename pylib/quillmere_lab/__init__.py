"""Hosts of a test's own, for the end-to-end tests and the benchmarks: network namespaces joined
by veth links, bounded processes inside them, packet captures and the kernel's counters. Each
helper is a context manager and removes what it made on every way out; Lab holds them all."""

from .checks import SKIP, CheckFailed, check, wait_until
from .hosts import Host, Lab, main, skip_unless_possible
from .procs import Proc, exit_cleanly_on_signals
from .capture import Capture, Frame, read_pcap, udp_of_frame
from .counters import NftCounters, bound_ports, link_counters, udp_counters

__all__ = [
    "SKIP", "CheckFailed", "check", "wait_until", "Host", "Lab", "main", "skip_unless_possible",
    "Proc", "exit_cleanly_on_signals", "Capture", "Frame", "read_pcap", "udp_of_frame",
    "NftCounters", "bound_ports", "link_counters", "udp_counters",
]
