# SPDX-License-Identifier: MIT
"""Packet captures with dumpcap inside a host, and reading the classic pcap files they write."""

import collections
import os
import signal
import struct

from .checks import CheckFailed, wait_until

Frame = collections.namedtuple("Frame", "time incl orig data")


class Capture:
    """dumpcap writing a pcap file of ifname inside host, ended after limit seconds at the
    latest; returns once the capture runs. A context manager: leaving it stops the capture."""

    def __init__(self, lab, host, ifname, path, limit, bpf="udp", snaplen=None, buffer_mib=None):
        self.path = path
        argv = ["dumpcap", "-q", "-P", "-i", ifname, "-f", bpf, "-w", path,
                "-a", f"duration:{limit}"]
        if snaplen:
            argv += ["-s", str(snaplen)]
        if buffer_mib:
            argv += ["-B", str(buffer_mib)]
        self.proc = lab.spawn(host, argv, limit + 5)
        # The file's header is written once the capture has started.
        wait_until(lambda: not self.proc.alive() or
                   (os.path.exists(path) and os.path.getsize(path) >= 24), 20, "the capture")
        if not self.proc.alive():
            raise CheckFailed(f"dumpcap: {self.proc.err_text()}")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def frames(self):
        return read_pcap(self.path)

    def stop(self, limit=10):
        """Ends the capture (its file is whole afterwards); returns dumpcap's report."""
        if self.proc.alive():
            self.proc.finish(limit, signal.SIGINT)
        return self.proc.err_text()


def read_pcap(path):
    """The frames of a classic pcap file (microsecond or nanosecond stamps); a frame still
    being written is left out."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 24:
        return []
    magic = struct.unpack_from("<I", data)[0]
    order = "<" if magic in (0xA1B2C3D4, 0xA1B23C4D) else ">"
    fraction = 1e-9 if magic in (0xA1B23C4D, 0x4D3CB2A1) else 1e-6
    at, frames = 24, []
    while at + 16 <= len(data):
        sec, frac, incl, orig = struct.unpack_from(order + "IIII", data, at)
        if at + 16 + incl > len(data):
            break
        frames.append(Frame(sec + frac * fraction, incl, orig, data[at + 16:at + 16 + incl]))
        at += 16 + incl
    return frames


def udp_of_frame(frame):
    """(dst port, UDP payload) of an Ethernet/IPv4/UDP frame's bytes, or None otherwise."""
    if len(frame) < 42 or frame[12:14] != b"\x08\x00" or frame[23] != 17:
        return None
    udp = 14 + (frame[14] & 0x0F) * 4
    dport, length = struct.unpack_from(">HH", frame, udp + 2)
    return dport, frame[udp + 8:udp + length]
