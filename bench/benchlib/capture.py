"""Arrival times of a run's datagrams, captured in the receiving namespace, and the rate that
they show: a tool-independent measure of pacing."""

import os
import signal
import struct

from . import probes, procs


class Capture:
    def __init__(self, path, port, file_name):
        self.file_name = file_name
        argv = ["dumpcap", "-q", "-P", "-i", path.capture_if, "-f", f"udp dst port {port}",
                "-s", "64", "-B", "64", "-w", file_name]
        self.proc = procs.start(path.exec_argv(path.rx_ns, argv))
        # The pcap header is written once the capture has started.
        probes.wait_until(lambda: self.proc.poll() is not None or
                          (os.path.exists(file_name) and os.path.getsize(file_name) >= 24),
                          10, "the capture to start")
        if self.proc.poll() is not None:
            raise RuntimeError("dumpcap: " + self.proc.communicate()[1].strip())

    def stop(self):
        _, err = procs.finish(self.proc, 10, signal.SIGINT)
        times = read_pcap_times(self.file_name)
        os.remove(self.file_name)
        return times, err.strip()


def read_pcap_times(file_name):
    """Timestamps in seconds of every record of a classic pcap file."""
    with open(file_name, "rb") as f:
        data = f.read()
    magic = struct.unpack_from("<I", data, 0)[0]
    order = "<" if magic in (0xA1B2C3D4, 0xA1B23C4D) else ">"
    fraction = 1e-9 if magic in (0xA1B23C4D, 0x4D3CB2A1) else 1e-6
    times = []
    offset = 24
    while offset + 16 <= len(data):
        sec, frac, incl, _orig = struct.unpack_from(order + "IIII", data, offset)
        times.append(sec + frac * fraction)
        offset += 16 + incl
    return times


def fitted_rate(times, skip, span):
    """Datagrams per second over [first + skip, first + skip + span]: the slope of the count
    against the arrival time, so that bursts at the window's edges do not bias it."""
    if not times:
        return None, 0
    lo = times[0] + skip
    hi = lo + span
    window = [t - lo for t in times if lo <= t <= hi]
    n = len(window)
    if n < 3:
        return None, n
    mean_t = sum(window) / n
    mean_i = (n - 1) / 2.0
    cov = sum((t - mean_t) * (i - mean_i) for i, t in enumerate(window))
    var = sum((t - mean_t) ** 2 for t in window)
    return cov / var, n
