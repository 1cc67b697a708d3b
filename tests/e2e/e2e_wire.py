#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The test datagrams as the receiving host's link sees them, captured with dumpcap: to port
1500, a payload of frame size - 46 bytes that holds the sequence, from 1 up by one, and the
payload length (both little-endian), zeros after them; each frame the frame size less its
4-byte FCS."""

import os
import struct
import time

import quillmere_lab
import traffic
from quillmere_lab import check, defer, note, variants

SIZES = [54, 55, 100, 1000, 1517, 1518]  # frame sizes, one short tx run each
RATE, SECONDS = 1000, 0.4


def runs_on_the_wire(env):
    """One tx run of each size into one capture; env.runs: size -> (frames, count sent)."""
    lab, tx, rx, cli = env.lab, env.tx, env.rx, env.args.cli
    pcap = os.path.join(lab.scratch(), "wire.pcap")
    cap = lab.capture(rx, "eth0", pcap, 60)
    defer(cap.stop)
    receiver = traffic.spawn(lab, rx, [cli, "rx", "--duration", "50"], 60)
    rx.wait_bound(traffic.PORT)
    sent = []
    for size in SIZES:
        before = tx.link_counters("eth0")["tx_packets"]
        p = traffic.spawn(lab, tx, [cli, "tx", "--size", str(size), "--rate", str(RATE),
                                    "--dest", traffic.RX_ADDR, "--duration", str(SECONDS)], 10)
        check(p.wait(15) == 0, f"tx --size {size} failed: {p.err[-3:]}")
        sent.append(tx.link_counters("eth0")["tx_packets"] - before)
    # The capture hands on what it holds only every so often: let it catch up first.
    deadline = time.monotonic() + 5
    while len(quillmere_lab.read_pcap(pcap)) < sum(sent) and time.monotonic() < deadline:
        time.sleep(0.1)
    cap.stop()
    receiver.stop()

    runs = []  # the frames of each tx run: a run starts at sequence 1
    for incl, orig, frame in ((f.incl, f.orig, f.data) for f in quillmere_lab.read_pcap(pcap)):
        check(incl == orig, f"capture cut a frame to {incl} of {orig} bytes")
        check(frame[30:34] == bytes([10, 77, 0, 2]), f"frame to {frame[30:34].hex()}")
        port, payload = quillmere_lab.udp_of_frame(frame)
        sequence = struct.unpack_from("<I", payload)[0] if len(payload) >= 4 else None
        if sequence == 1 or not runs:
            runs.append([])
        runs[-1].append((orig, port, payload))
    check(len(runs) == len(SIZES), f"{len(runs)} runs on the wire, {len(SIZES)} made")
    env.runs = dict(zip(SIZES, zip(runs, sent)))


@variants(*((f"{size}B", size) for size in SIZES))
def frames(env, size):
    check(size in env.runs, "the runs did not reach the wire")
    frames, count = env.runs[size]
    note(f"{size} B frames: {len(frames)} captured, {count} sent by tx's link, "
         f"frame length {frames[0][0]}, payload {len(frames[0][2])}")
    check(len(frames) == count, f"{size}: captured {len(frames)} of {count}")
    check(count >= RATE * SECONDS * 0.9, f"{size}: only {count} frames in {SECONDS} s")
    payload_len = size - traffic.OVERHEAD
    for number, (orig, port, payload) in enumerate(frames, start=1):
        where = f"{size} B frame {number}"
        check(port == 1500, f"{where}: to port {port}")
        check(orig == size - 4, f"{where}: {orig} bytes on the wire")
        check(len(payload) == payload_len, f"{where}: payload of {len(payload)} bytes")
        check(struct.unpack_from("<Ii", payload) == (number, payload_len),
              f"{where}: header {payload[:8].hex()}")
        check(not any(payload[8:]), f"{where}: filler is not all zero")


def setup(lab):
    env = traffic.paired()(lab)
    env.runs = {}
    return env


if __name__ == "__main__":
    quillmere_lab.skip_unless_possible("dumpcap")
    quillmere_lab.main([runs_on_the_wire, frames], setup)
