#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Where the loss happened, and jitter, across a veth link: the numbers that nftables drops on
the way are the sender's lost ones, with no queue drops; the datagrams that the receiver's own
socket queue drops while the receiver is stopped (SIGSTOP) are its queue drops, and exactly its
lost numbers; and a sender whose send stamps alternate by a known offset shows that jitter."""

import os
import signal
import sys
import time

import quillmere_lab
import traffic
from quillmere_lab import check, note

SENDER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "stamped_sender.py")
SPEED_MBPS = 10000  # what a veth reports in /sys/class/net/IF/speed


def one_sender(rxs, label):
    s = rxs.summary
    check(s is not None, f"{label}: rx printed no summary")
    check(len(s["senders"]) == 1, f"{label}: senders {s['senders']}")
    return s, s["senders"][0]


def network_loss(env):
    lab, args, tx, rx = env.lab, env.args, env.tx, env.rx
    n = 50
    seen, drops = traffic.drop_every(lab, rx, n)
    rxs = traffic.Receiver(lab, args.cli, rx, traffic.listening(3))
    traffic.Run(lab, args.cli, tx, [rxs], 1518, 10000, 3).wait()
    total_seen, dropped = seen.read()[0], drops.read()[0]
    s, sender = one_sender(rxs, "nft drops")
    # The rule drops the datagrams it numbers 0, n, 2n, ...: the first, number 1, is the head's
    # loss; a dropped last one is shown only by a closing datagram that arrived (the sender
    # ended at a number) and otherwise by nothing after it. A dropped closing datagram is the
    # last one seen, and no number.
    last_dropped = (total_seen - 1) % n == 0
    expected = dropped if sender["ended_at"] is not None else dropped - (1 if last_dropped else 0)
    note(f"nft dropped {dropped} of {total_seen}; rx lost {sender['lost_total']}, "
         f"queue drops {s['queue_drops']}")
    check(sender["lost_total"] == expected, f"lost {sender['lost_total']}, not {expected}")
    check(s["queue_drops"] == 0, f"queue drops {s['queue_drops']} where the network dropped")
    check(sum(f["lost"] for iv in rxs.iv for f in iv.f["senders"]) == sender["lost"],
          "the intervals' lost do not add up to the summary's")
    # The one answer: the share lost of the numbers expected, and the rate over the span heard
    # (10000 frames/s of 1518 bytes, less the dropped fiftieth), within what a late pass moves.
    expected_numbers = sender["received"] + sender["lost_total"] - sender["late"]
    print(f"  answer: {sender['loss_pct']:.4f} %, {sender['rate_mbps']:.4f} Mb/s over "
          f"{sender['first_s']}..{sender['last_s']} s")
    check(abs(sender["loss_pct"] - sender["lost_total"] * 100 / expected_numbers) < 1e-9 and
          s["loss_pct"] == sender["loss_pct"], f"loss_pct {sender['loss_pct']}, {s['loss_pct']}")
    span = sender["last_s"] - sender["first_s"]
    check(abs(span - 3) < 3 * traffic.MOVED, f"heard over {span} s of a 3 s run")
    carried = 10000 * 1518 * 8 / 1e6 * (1 - 1 / n)
    check(abs(sender["rate_mbps"] / carried - 1) < traffic.MOVED,
          f"rate {sender['rate_mbps']} Mb/s, {carried} carried")
    for iv in rxs.iv:
        if iv.f["datagrams"]:
            check(iv.f["link_pct"] is not None and
                  abs(iv.f["link_pct"] - iv.f["wire_mbps"] / SPEED_MBPS * 100) < 1e-9,
                  f"link_pct {iv.f['link_pct']} of wire {iv.f['wire_mbps']} Mb/s")


def queue_loss(env):
    lab, args, tx, rx = env.lab, env.args, env.tx, env.rx
    before = rx.udp_counters()
    rxs = traffic.Receiver(lab, args.cli, rx, 6)
    run = traffic.Run(lab, args.cli, tx, [rxs], 1518, 0, 3)
    # Stopped in mid-stream for a known time, on purpose.
    time.sleep(1.0)
    os.kill(rxs.proc.pid, signal.SIGSTOP)
    time.sleep(0.5)
    os.kill(rxs.proc.pid, signal.SIGCONT)
    run.wait()
    after = rx.udp_counters()
    s, sender = one_sender(rxs, "stopped receiver")
    refused = run.tx.summary["refused"] if run.tx.summary else 0
    kernel = after["RcvbufErrors"] - before["RcvbufErrors"]
    note(f"stopped 0.5 s: queue drops {s['queue_drops']}, kernel RcvbufErrors {kernel}, "
         f"lost {sender['lost_total']}, refused by tx {refused}")
    check(s["queue_drops"] > 0, "a stopped receiver's queue dropped nothing")
    check(s["queue_drops"] == kernel, f"queue drops {s['queue_drops']} vs kernel {kernel}")
    check(sender["lost_total"] == s["queue_drops"] + refused,
          f"lost {sender['lost_total']} is not the queue's {s['queue_drops']} (+{refused})")


def jitter(env):
    lab, args, tx, rx = env.lab, env.args, env.tx, env.rx
    offset_ms, count = 2.0, 600
    rxs = traffic.Receiver(lab, args.cli, rx, 3)
    sender = traffic.spawn(lab, tx, [sys.executable, SENDER, traffic.RX_ADDR, str(count),
                                     str(offset_ms)], 10)
    check(sender.wait(10) == 0, f"stamped sender failed: {sender.err[-3:]}")
    rxs.finish(10)
    s, stream = one_sender(rxs, "stamped")
    note(f"transit alternating by {offset_ms} ms: jitter {stream['jitter_ms']} ms")
    check(stream["received"] == count, f"received {stream['received']} of {count}")
    # |D| is the offset each time; after 600 steps the estimate has converged to it. A late
    # send on a loaded machine moves it, and fades by 15/16 per datagram.
    check(stream["jitter_ms"] is not None and abs(stream["jitter_ms"] - offset_ms) < 0.3,
          f"jitter {stream['jitter_ms']} ms, not {offset_ms}")


if __name__ == "__main__":
    quillmere_lab.skip_unless_possible("nft")
    quillmere_lab.main([network_loss, queue_loss, jitter], traffic.paired())
