#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""One-way delay of the test stream (tx --timestamps realtime, rx's delay_ms) through a router
whose link to the receiver is an htb class shared with a bursty sender on a host of its own, so
the queue varies:
rx's median and p99 match those of a capture on both sides of the queue (the sender's link and
the receiver's) within 0.05 ms; monotonic stamps give no delay, and rx says why once."""

import os
import struct
import sys
import time

import quillmere_lab
from quillmere_lab.hosts import run
import traffic
from quillmere_lab import check, note

RX2 = traffic.ROUTED_RX
BX3, RT3 = "10.77.3.1", "10.77.3.254"
SECONDS, RATE, SIZE = 3, 2000, 200
BURSTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "burst_sender.py")
# 20 Mbit/s shared: a burst of 30 datagrams of 1400 bytes every 25 ms holds the queue up to
# 17 ms, then it drains; with the test stream 17 Mbit/s on average, so nothing is dropped.
HTB_MBIT, BURST, GAP_MS = 20, 30, 25


def nearest_rank(sorted_values, p):
    rank = max(1, -(-int(p * 1000) * len(sorted_values) // 1000))
    return sorted_values[rank - 1]


def times_by_number(pcap):
    """The capture time of each test datagram, by its number."""
    found = {}
    for f in quillmere_lab.read_pcap(pcap):
        udp = quillmere_lab.udp_of_frame(f.data)
        if udp and udp[0] == traffic.PORT and len(udp[1]) >= 4:
            found.setdefault(struct.unpack_from("<I", udp[1])[0], f.time)
    return found


def measure(env, stamps):
    """rx's summary sender and stderr for a run of `stamps`, with captures on both sides."""
    lab, args = env.lab, env.args
    before, after = (os.path.join(lab.scratch(), n) for n in ("before.pcap", "after.pcap"))
    caps = [lab.capture(env.tx, "eth0", before, 30, bpf="udp dst port 1500", buffer_mib=16),
            lab.capture(env.rx, "eth0", after, 30, bpf="udp dst port 1500", buffer_mib=16)]
    rx = traffic.spawn(lab, env.rx, [args.cli, "rx", "--json", "--duration",
                                     str(traffic.listening(SECONDS))], SECONDS + 10)
    env.rx.wait_bound(traffic.PORT)
    # Apart from the sender's processor where there are two: the kernel forwards a burst on
    # the processor that sent it, which would hold up the test datagrams before their wire.
    cpus = sorted(os.sched_getaffinity(0))
    bursts = traffic.spawn(lab, env.bursts, ["taskset", "-c", str(cpus[-1]), sys.executable,
                                             BURSTS, RX2, "9", str(BURST), str(GAP_MS),
                                             str(SECONDS + 0.5)], SECONDS + 10)
    tx = traffic.spawn(lab, env.tx, ["taskset", "-c", str(cpus[0]), args.cli, "tx", "--dest",
                                     RX2, "--rate", str(RATE), "--size", str(SIZE), "--duration",
                                     str(SECONDS), stamps], SECONDS + 10)
    for p, what in ((tx, "tx"), (rx, "rx"), (bursts, "the bursts")):
        check(p.wait(SECONDS + 10) == 0, f"{what} failed: {p.err[-3:]}")
    time.sleep(0.2)  # the captures' last frames
    for c in caps:
        c.stop()
    s = traffic.summary(rx)
    check(len(s["senders"]) == 1, f"not one sender: {s['senders']}")
    return s["senders"][0], rx.err, before, after


def delay_through_a_varying_queue(env):
    sender, _, before, after = measure(env, "--timestamps=realtime")
    sent, arrived = times_by_number(before), times_by_number(after)
    truth = sorted((arrived[n] - sent[n]) * 1000 for n in arrived if n in sent)
    d = sender["delay_ms"]
    check(d is not None, f"no delay_ms: {sender}")
    check(len(truth) > 0.9 * SECONDS * RATE, f"the captures matched {len(truth)} datagrams")
    median, p99 = nearest_rank(truth, 0.5), nearest_rank(truth, 0.99)
    print(f"  {'':8} {'min':>8} {'median':>8} {'p99':>8} {'max':>8}  (ms, {len(truth)} datagrams)")
    print(f"  {'capture':8} {truth[0]:8.3f} {median:8.3f} {p99:8.3f} {truth[-1]:8.3f}")
    print(f"  {'rx':8} {d['min']:8.3f} {d['median']:8.3f} {d['p99']:8.3f} {d['max']:8.3f}")
    # The queue did vary, or the comparison says little.
    check(p99 - truth[0] > 5, f"the queue hardly varied: {truth[0]:.3f}..{p99:.3f} ms")
    check(abs(d["median"] - median) <= 0.05 and abs(d["p99"] - p99) <= 0.05,
          f"rx median {d['median']}, p99 {d['p99']}; capture {median:.4f}, {p99:.4f}")


def monotonic_stamps_give_none(env):
    sender, err, _, _ = measure(env, "--timestamps")
    check(sender["delay_ms"] is None and sender["jitter_ms"] is not None, f"{sender}")
    notes = [l for l in err if "no one-way delay" in l]
    note(notes[0] if notes else "no note")
    check(len(notes) == 1 and "monotonic" in notes[0], f"rx's notes: {err}")


def setup(lab):
    tx, router, rx = traffic.routed(lab)
    bursts = lab.host("bx")
    lab.link(bursts, "eth0", BX3 + "/24", router, "eth2", RT3 + "/24")
    bursts.ip("route", "add", "default", "via", RT3)
    # One class for all: the test stream waits behind the bursts.
    router.ip("link", "set", "eth1", "txqueuelen", "10000")
    run(router.exec_argv(["tc", "qdisc", "add", "dev", "eth1", "root", "handle",
                                        "1:", "htb", "default", "10"]))
    run(router.exec_argv(["tc", "class", "add", "dev", "eth1", "parent", "1:",
                                        "classid", "1:10", "htb", "rate", f"{HTB_MBIT}mbit",
                                        "ceil", f"{HTB_MBIT}mbit"]))
    return traffic.Env(lab, traffic.options(), tx=tx, rx=rx, bursts=bursts)


if __name__ == "__main__":
    quillmere_lab.skip_unless_possible("tc", "dumpcap")
    quillmere_lab.main([delay_through_a_varying_queue, monotonic_stamps_give_none], setup)
