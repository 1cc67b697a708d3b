#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The faster send paths put the default path's datagrams on the wire. With the sending veth's
UDP segmentation off, the kernel cuts each segmented buffer before the link, as a NIC without
the offload would: dumpcap on the receiving side sees every frame, and each run of --batch 32
and --gso has the frame size less its FCS, numbers from 1 up by one, the payload length and
zeros after them, as the default path's run has. With the offload on, the buffers cross the
veth uncut: the receiver counts exactly what the transmitter sent, with --batch and --gro too."""

import json
import os
import struct
import time

import quillmere_lab
from quillmere_lab.hosts import run
import traffic
from quillmere_lab import check, defer, note, variants

SIZES = [62, 1518]
MODES = [[], ["--batch", "32"], ["--gso"]]
RATE, SECONDS = 20000, 0.3


def tx_run(lab, args, tx, size, mode, seconds):
    p = traffic.spawn(lab, tx, [args.cli, "tx", "--size", str(size), "--rate", str(RATE), "--json",
                       "--dest", traffic.RX_ADDR, "--duration", str(seconds)] + mode, 10)
    check(p.wait(15) == 0, f"tx --size {size} {' '.join(mode)} failed: {p.err[-3:]}")
    return json.loads(p.lines[-1][1])


def wait_captured(pcap, count):
    """Until the capture holds count frames, 5 s at most: the count is checked after."""
    deadline = time.monotonic() + 5
    while len(quillmere_lab.read_pcap(pcap)) < count and time.monotonic() < deadline:
        time.sleep(0.1)


def segmentation(tx, on):
    """The sending veth's UDP segmentation, on (the default) or off until the case ends."""
    run(tx.exec_argv(["ethtool", "-K", "eth0", "tx-udp-segmentation", "on" if on else "off"]))
    if not on:
        defer(segmentation, tx, True)


def cut_before_the_link(env):
    lab, args, tx, rx = env.lab, env.args, env.tx, env.rx
    segmentation(tx, False)
    pcap = os.path.join(lab.scratch(), "gso.pcap")
    cap = lab.capture(rx, "eth0", pcap, 60)
    defer(cap.stop)
    receiver = traffic.spawn(lab, rx, [args.cli, "rx", "--duration", "50"], 60)
    rx.wait_bound(traffic.PORT)
    runs = [(size, mode) for size in SIZES for mode in MODES]
    sent = []
    for size, mode in runs:
        before = tx.link_counters("eth0")["tx_packets"]
        summary = tx_run(lab, args, tx, size, mode, SECONDS)
        sent.append(tx.link_counters("eth0")["tx_packets"] - before)
        check(summary["datagrams"] == sent[-1],
              f"{size} {mode}: tx counted {summary['datagrams']}, its link sent {sent[-1]}")
    wait_captured(pcap, sum(sent))
    cap.stop()
    receiver.stop()

    captured = []  # the frames of each run: a run starts at sequence 1
    for f in quillmere_lab.read_pcap(pcap):
        check(f.incl == f.orig, f"capture cut a frame to {f.incl} of {f.orig} bytes")
        port, payload = quillmere_lab.udp_of_frame(f.data)
        if len(payload) >= 4 and struct.unpack_from("<I", payload)[0] == 1 or not captured:
            captured.append([])
        captured[-1].append((f.orig, port, payload))
    check(len(captured) == len(runs), f"{len(captured)} runs on the wire, {len(runs)} made")
    for (size, mode), frames, count in zip(runs, captured, sent):
        label = f"{size} B {' '.join(mode) or 'default'}"
        note(f"{label}: {len(frames)} frames captured, {count} sent by tx's link")
        check(len(frames) == count, f"{label}: captured {len(frames)} of {count}")
        check(count >= RATE * SECONDS * 0.5, f"{label}: only {count} frames")
        payload_len = size - traffic.OVERHEAD
        for number, (orig, port, payload) in enumerate(frames, start=1):
            where = f"{label} frame {number}"
            check(port == 1500 and orig == size - 4 and len(payload) == payload_len,
                  f"{where}: port {port}, {orig} bytes on the wire, payload {len(payload)}")
            check(struct.unpack_from("<Ii", payload) == (number, payload_len),
                  f"{where}: header {payload[:8].hex()}")
            check(not any(payload[8:]), f"{where}: filler is not all zero")


def streams_cut_alike(env):
    # Several streams: each has its own source port and its own numbering from 1, cut on the
    # wire as one stream is.
    lab, args, tx, rx = env.lab, env.args, env.tx, env.rx
    segmentation(tx, False)
    pcap = os.path.join(lab.scratch(), "streams.pcap")
    cap = lab.capture(rx, "eth0", pcap, 30)
    defer(cap.stop)
    before = tx.link_counters("eth0")["tx_packets"]
    summary = tx_run(lab, args, tx, 1518, ["--gso", "--streams", "3"], SECONDS)
    count = tx.link_counters("eth0")["tx_packets"] - before
    check(summary["datagrams"] == count, f"streams: tx counted {summary['datagrams']} of {count}")
    wait_captured(pcap, count)
    cap.stop()
    numbers = {}
    for f in quillmere_lab.read_pcap(pcap):
        udp = 14 + (f.data[14] & 0x0F) * 4
        _, payload = quillmere_lab.udp_of_frame(f.data)
        check(f.orig == 1514 and struct.unpack_from("<i", payload, 4)[0] == 1472,
              f"streams: a frame of {f.orig} bytes")
        numbers.setdefault(struct.unpack_from(">H", f.data, udp)[0], []).append(
            struct.unpack_from("<I", payload)[0])
    note(f"--gso --streams 3: {[len(n) for n in numbers.values()]} frames from "
         f"{len(numbers)} source ports")
    check(len(numbers) == 3, f"streams: {len(numbers)} source ports, 3 streams")
    check(sum(len(n) for n in numbers.values()) == count, "streams: frames missing")
    for port, got in numbers.items():
        check(got == list(range(1, len(got) + 1)), f"streams: port {port} numbers {got[:5]}...")


@variants(("rx-default", []), ("rx-batch-32", ["--batch", "32"]), ("rx-gro", ["--gro"]))
def offload_on_counts_every_datagram(env, rx_mode):
    # The buffers cross uncut, and each way of receiving counts every datagram in them, one
    # sender without loss, gap or duplicate.
    lab, args, tx, rx = env.lab, env.args, env.tx, env.rx
    receiver = traffic.spawn(lab, rx, [args.cli, "rx", "--json", "--duration", "1.5"] + rx_mode,
                             10)
    rx.wait_bound(traffic.PORT)
    summary = tx_run(lab, args, tx, 1518, ["--gso"], 0.5)
    check(receiver.wait(10) == 0, f"rx failed: {receiver.err[-3:]}")
    got = json.loads(receiver.lines[-1][1])
    check(got.get("summary"), f"rx printed no summary: {receiver.lines[-1][1]}")
    note(f"offload on, rx {' '.join(rx_mode) or 'default'}: tx {summary['datagrams']}, "
         f"rx {got['datagrams']}, senders {got['senders']}")
    traffic.counted_all(got, summary["datagrams"])


if __name__ == "__main__":
    quillmere_lab.skip_unless_possible("dumpcap", "ethtool")
    quillmere_lab.main([cut_before_the_link, streams_cut_alike, offload_on_counts_every_datagram],
                       traffic.paired())
