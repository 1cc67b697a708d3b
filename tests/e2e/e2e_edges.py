#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""A stream's edges across a veth link, against nftables counters: numbers dropped at the start
and at the end of a numbering are rx's lost ones (the end told by the sender's closing datagram),
a receiver started late counts nothing before its first arrival, and after the sender's end the
receiver reads no sender active, where a path cut while the sender goes on reads 100 %."""

import os
import struct
import sys
import time
import urllib.request

import quillmere_lab
import traffic
from quillmere_lab import check, defer, note, variants

SENDER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "edge_sender.py")
FLUSH = "table inet qme\ndelete table inet qme\n"
COUNT, RATE = 2991, 1000
METRICS = f"{traffic.RX_ADDR}:9464"
OPENER = urllib.request.build_opener(urllib.request.ProxyHandler({}))

# Drops the test datagrams whose numbers (little-endian in payload bytes 0-3, after the 8-byte
# UDP header) are in the set, and counts them.
DROP_NUMBERS = """
table inet qme
delete table inet qme
table inet qme {{
  counter dropped {{}}
  chain input {{
    type filter hook input priority 0; policy accept;
    udp dport 1500 @th,64,32 {{ {numbers} }} counter name "dropped" drop
  }}
}}
"""


def drop_numbers(lab, host, numbers):
    wire = ", ".join(hex(int.from_bytes(struct.pack("<I", n), "big")) for n in numbers)
    lab.nft(host, DROP_NUMBERS.format(numbers=wire))
    defer(lab.nft, host, FLUSH)
    return lab.counter(host, "qme", "dropped")


def send(lab, tx, count, rate, *extra):
    argv = [sys.executable, "-B", SENDER, traffic.RX_ADDR, str(count), str(rate)] + list(extra)
    return traffic.spawn(lab, tx, argv, count / rate + 10)


def one_sender(rxs, what):
    rxs.finish(15)
    s = rxs.summary
    check(s is not None and len(s["senders"]) == 1, f"{what}: senders {s and s['senders']}")
    return s, s["senders"][0]


def numbering_dropped(lab, rx, how):
    if how == "sets":
        return drop_numbers(lab, rx, list(range(1, 31)) + list(range(COUNT - 9, COUNT + 1)))
    # nftables numbers what it sees from 0: the first datagram is dropped, then every tenth.
    return traffic.drop_every(lab, rx, 10)[1]


@variants(("the first 30 and the last 10", "sets"), ("every tenth from the first", "every-10"))
def head_and_tail(env, how):
    lab, args, tx, rx = env.lab, env.args, env.tx, env.rx
    dropped = numbering_dropped(lab, rx, how)
    rxs = traffic.Receiver(lab, args.cli, rx, traffic.listening(COUNT / RATE))
    check(send(lab, tx, COUNT, RATE).wait(COUNT / RATE + 10) == 0, "the sender failed")
    s, sender = one_sender(rxs, how)
    nft = dropped.read()[0]
    note(f"{how}: nft dropped {nft} of {COUNT}; rx lost {sender['lost_total']}, received "
         f"{sender['received']}, ended at {sender['ended_at']}, loss {s['loss_pct']:.4f} %")
    check(sender["lost_total"] == nft, f"rx lost {sender['lost_total']}, nft dropped {nft}")
    check(sender["ended_at"] == COUNT, f"ended at {sender['ended_at']}, not {COUNT}")
    # The closing datagram counts in nothing else.
    check(sender["received"] == COUNT - nft and s["datagrams"] == COUNT - nft,
          f"received {sender['received']}, datagrams {s['datagrams']} of {COUNT - nft}")
    check(abs(s["loss_pct"] - nft * 100 / COUNT) < 1e-9, f"loss_pct {s['loss_pct']}")


@variants(("a late start", 5001, 0), ("a start within the first 100", 51, 50))
def first_arrival(env, first, lost):
    """A sender whose numbering the receiver meets at `first`: before 101 it counts the numbers
    before it lost (a dropped start), from 101 on nothing (a receiver that started late)."""
    lab, args, tx, rx = env.lab, env.args, env.tx, env.rx
    rxs = traffic.Receiver(lab, args.cli, rx, traffic.listening(0.5))
    check(send(lab, tx, 500, RATE, "--first", str(first)).wait(10) == 0, "the sender failed")
    s, sender = one_sender(rxs, f"first {first}")
    note(f"first arrival {first}: lost {sender['lost_total']}, loss {s['loss_pct']:.4f} %")
    check(sender["lost_total"] == lost, f"lost {sender['lost_total']}, not {lost}")


CUT = """
table inet qme
delete table inet qme
table inet qme {
  counter cut {}
  chain input {
    type filter hook input priority 0; policy accept;
  }
}
"""


def scrape(host):
    with host.enter():
        with OPENER.open(f"http://{METRICS}/metrics", timeout=5) as reply:
            return reply.read().decode()


def loss_ratio(page):
    found = [l for l in page.splitlines() if l.startswith("quillmere_rx_loss_ratio ")]
    return float(found[0].split()[1]) if found else None


def end_against_cut(env):
    """A 6 s run at 1000 a second whose path nftables cuts from 1.5 s to 3.5 s: the intervals
    within the cut read 100 % (the sender goes on), the loss gauge 1; after the sender's closing
    datagram the intervals read no sender active and the gauge is gone."""
    lab, args, tx, rx = env.lab, env.args, env.tx, env.rx
    lab.nft(rx, CUT)
    defer(lab.nft, rx, FLUSH)
    cut = lab.counter(rx, "qme", "cut")
    argv = [args.cli, "rx", "--json", "--duration", "10", "--metrics", METRICS]
    rxs = traffic.Stream(lab, rx, argv, 20, "rx", None)
    rx.wait_bound(traffic.PORT)
    started = time.monotonic()
    sender = send(lab, tx, 6 * RATE, RATE)
    time.sleep(1.5)
    lab.nft(rx, 'add rule inet qme input udp dport 1500 counter name "cut" drop\n')
    cut_from = time.monotonic()
    # By now an interval wholly within the cut has ended, and the next has not.
    time.sleep(1.9)
    during = loss_ratio(scrape(rx))
    time.sleep(max(0.0, cut_from + 2 - time.monotonic()))
    lab.nft(rx, "flush chain inet qme input\n")
    cut_until = time.monotonic()
    check(sender.wait(10) == 0, "the sender failed")
    ended = time.monotonic()
    time.sleep(2.2)  # an interval wholly after the end, and its line
    after = scrape(rx)
    rxs.finish(15)
    dropped = cut.read()[0]
    inside = [iv for iv in rxs.iv if iv.start >= cut_from + 0.02 and iv.end <= cut_until - 0.01]
    later = [iv for iv in rxs.iv if iv.start >= ended + 0.02]
    note(f"cut {cut_from - started:.2f}..{cut_until - started:.2f} s, nft dropped {dropped}: "
         f"{[iv.f['loss_pct'] for iv in inside]} % inside, {[iv.f['loss_pct'] for iv in later]} "
         f"after the end; the gauge {during} in the cut, {loss_ratio(after)} after")
    check(inside and all(iv.f["loss_pct"] == 100 and iv.f["datagrams"] == 0 for iv in inside),
          f"intervals within the cut: {[iv.f for iv in inside]}")
    check(later and all(iv.f["loss_pct"] is None and iv.f["senders"] == [] for iv in later),
          f"intervals after the end: {[iv.f for iv in later]}")
    check(during == 1, f"the loss gauge read {during} in the cut")
    check(loss_ratio(after) is None, "the loss gauge is still served after the end")
    check('quillmere_rx_sender_ended{sender="' in after and
          [l for l in after.splitlines() if l.startswith("quillmere_rx_sender_ended")][0]
          .endswith(" 1"), "the sender is not ended in the metrics")
    s = rxs.summary["senders"]
    check(len(s) == 1 and s[0]["ended_at"] == 6 * RATE and s[0]["lost_total"] == dropped,
          f"summary {s}, nft dropped {dropped}")


if __name__ == "__main__":
    quillmere_lab.skip_unless_possible("nft")
    quillmere_lab.main([head_and_tail, first_arrival, end_against_cut], traffic.paired())
