#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Throughput across a veth link: at each setting the receiver's rate, the transmitter's, the
kernel's own count of the frames on the link and the set rate agree in every full interval
within 1 % and what a late pass moves across an interval end; the whole run's counts agree
exactly, the paced run's count with its rate within 1 %; nothing is lost where nothing was
dropped."""

import quillmere_lab
import traffic
from quillmere_lab import Skip, check, note, variants
from traffic import LATE_S, MOVED, agree

SECONDS = 5
SETTINGS = [  # name, frame size, frames per second (0: as fast as the socket takes them)
    ("1518B-1000", 1518, 1000),
    ("1518B-10000", 1518, 10000),
    ("54B-10000", 54, 10000),
    ("1518B-max", 1518, 0),
]


@variants(*SETTINGS)
def throughput(env, size, rate):
    lab, args, tx, rx = env.lab, env.args, env.tx, env.rx
    rxs = traffic.Receiver(lab, args.cli, rx, traffic.listening(SECONDS),
                           sample=lambda: (rx.link_counters("eth0"), rx.udp_counters()))
    run = traffic.Run(lab, args.cli, tx, [rxs], size, rate, SECONDS,
                      tx_sample=lambda: tx.link_counters("eth0")).wait()
    label = f"{size} B at {rate or 'max'}/s"
    check(len(rxs.full) >= SECONDS - 2, f"{label}: only {len(rxs.full)} full rx intervals")
    target = size * rate * 8 / 1e6
    # Each figure is over an interval of its own: the worker's, or the harness's between the
    # readings made when lines arrive.

    for k, iv in rxs.full:
        prev = rxs.iv[k - 1]
        kernel = run.frame_mbps(iv.sample[0]["rx_packets"] - prev.sample[0]["rx_packets"],
                                iv.end - prev.end)
        own = iv.f["datagrams"] * size * 8 / (iv.f["ms"] * 1000)
        tx_rate = run.partner(iv).rate
        note(f"{label}: rx interval {iv.f['interval']}: rx {iv.rate:.4f} Mb/s, "
              f"tx {tx_rate:.4f}, kernel {kernel:.4f}, loss {iv.f['loss_pct']:.2f} %")
        check(iv.f["loss_pct"] == 0.0, f"{label}: loss {iv.f['loss_pct']} with nothing dropped")
        check(agree(iv.rate, own, 1e-9), f"{label}: rate {iv.rate} is not its own count {own}")
        check(agree(iv.rate, tx_rate, MOVED), f"{label}: rx {iv.rate} vs tx {tx_rate}")
        check(agree(iv.rate, kernel, MOVED), f"{label}: rx {iv.rate} vs kernel {kernel}")
        if rate:
            check(agree(iv.rate, target, MOVED), f"{label}: rx {iv.rate} vs set {target}")

    # The transmitter's own intervals against the frames its side of the link sent; the last,
    # cut short by the stop (possibly to a millisecond), says nothing about the pace: it is
    # held to the run's sums below.
    full = run.tx.iv[:-1] if run.tx.summary else run.tx.iv
    for prev, iv in zip(full, full[1:]):
        kernel = run.frame_mbps(iv.sample["tx_packets"] - prev.sample["tx_packets"],
                                iv.end - prev.end)
        check(agree(iv.rate, kernel, MOVED), f"{label}: tx {iv.rate} vs kernel {kernel}")
        if rate:
            check(agree(iv.rate, target, MOVED), f"{label}: tx {iv.rate} vs set {target}")

    # Only test datagrams crossed (frame less its 4-byte FCS on the wire), none was dropped
    # on the link or in the receiver's socket.
    sent = {k: run.tx.after[k] - run.tx.before[k] for k in run.tx.after}
    got = {k: rxs.after[0][k] - rxs.before[0][k] for k in rxs.after[0]}
    udp = {k: rxs.after[1][k] - rxs.before[1][k] for k in rxs.after[1]}
    check(sent["tx_bytes"] == sent["tx_packets"] * (size - 4), f"{label}: other frames sent")
    summed = sum(iv.f["datagrams"] for iv in run.tx.iv)
    check(run.tx.summary and run.tx.summary["datagrams"] == summed == sent["tx_packets"],
          f"{label}: tx summary {run.tx.summary}, its intervals {summed}, the link {sent}")
    if rate:
        # Paced: the whole run short only by what its last late pass had not sent yet.
        paced = rate * run.tx.summary["seconds"]
        check(paced * (1 - LATE_S / SECONDS) - 1 <= summed <= paced + 1,
              f"{label}: tx sent {summed} datagrams in {run.tx.summary['seconds']} s")
    check(got["rx_packets"] == sent["tx_packets"] and got["rx_bytes"] == sent["tx_bytes"],
          f"{label}: link lost frames: sent {sent}, arrived {got}")
    check(rxs.summary and rxs.summary["datagrams"] == got["rx_packets"],
          f"{label}: rx summary {rxs.summary}, the link {got}")
    check(sent["tx_drop"] == 0 and got["rx_drop"] == 0, f"{label}: link drops {sent} {got}")
    check(udp["RcvbufErrors"] == 0, f"{label}: receiver's socket dropped {udp['RcvbufErrors']}")
    env.slowest[(size, rate)] = min(iv.rate for _, iv in rxs.full)


def max_beats_the_fastest_pace(env):
    # As fast as the socket takes them is faster than the fastest pace.
    if env.args.sanitized:
        raise Skip("sanitized binaries make no demand on the fastest rate")
    fastest, paced = (env.slowest.get((1518, rate)) for rate in (0, 10000))
    check(fastest and paced, "the runs at rate 0 and 10000/s did not both pass")
    check(fastest > paced * 1.01, f"rate 0 gave {fastest} Mb/s, no more than 10000/s")


def setup(lab):
    env = traffic.paired()(lab)
    env.slowest = {}  # (size, rate): the slowest full rx interval's rate, Mb/s
    return env


if __name__ == "__main__":
    quillmere_lab.skip_unless_possible()
    quillmere_lab.main([throughput, max_beats_the_fastest_pace], setup)
