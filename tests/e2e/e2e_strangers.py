#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Strangers' datagrams beside real senders, from a raw socket (forger.py) inside the test's own
hosts: two stray datagrams cannot make a clean run read lost, jumps of almost the receiver's
whole memory cost it no more than datagrams in order, and floods that number in order as real
streams do cannot erase a sender heard more often (its loss against nftables' count)."""

import json
import os
import sys
import time
import urllib.request

import quillmere_lab
import traffic
from quillmere_lab import check, defer, note, variants

FORGER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "forger.py")
FLUSH = "table inet qme\ndelete table inet qme\n"
METRICS = f"{traffic.RX_ADDR}:9464"
OPENER = urllib.request.build_opener(urllib.request.ProxyHandler({}))
EPHEMERAL = 32768  # the real senders' source ports are ephemeral, the forger's below


def forger(lab, host, args, limit):
    return traffic.spawn(lab, host, [sys.executable, "-B", FORGER] + [str(a) for a in args], limit)


def receiver(lab, args, rx, *options):
    proc = traffic.spawn(lab, rx, [args.cli, "rx", "--json"] + [str(o) for o in options], 30)
    rx.wait_bound(traffic.PORT)
    return proc


def transmitter(lab, args, tx, rate, seconds, *options):
    return traffic.spawn(lab, tx, [args.cli, "tx", "--dest", traffic.RX_ADDR, "--rate", str(rate),
                                   "--duration", str(seconds)] + [str(o) for o in options],
                        seconds + 10)


def scrape(host):
    with host.enter():
        with OPENER.open(f"http://{METRICS}/metrics", timeout=5) as reply:
            return {l.split()[0]: float(l.split()[1]) for l in reply.read().decode().splitlines()
                    if l and not l.startswith("#")}


def finished(proc, what):
    check(proc.wait(15) == 0, f"{what}: {proc.err[-3:]}")
    objects = [json.loads(l) for _, l in proc.lines]
    intervals = [o for o in objects if not o.get("summary") and not o.get("start")]
    summaries = [o for o in objects if o.get("summary")]
    check(summaries, f"{what}: no summary")
    return intervals, summaries[0]


def real_ones(senders):
    return [s for s in senders if int(s["from"].rsplit(":", 1)[1]) >= EPHEMERAL]


def two_stray_datagrams(env):
    """Beside a clean run of 1000 a second, two datagrams from another port numbered 1 and
    0xFFFFFFF0: the run's loss, line by line and in the summary, and the lost counter stay the
    real sender's; the stranger is a stray, counted apart."""
    lab, args, tx, rx = env.lab, env.args, env.tx, env.rx
    rxp = receiver(lab, args, rx, "--duration", 4.6, "--metrics", METRICS)
    sender = transmitter(lab, args, tx, 1000, 3)
    time.sleep(1.2)
    stray = forger(lab, tx, ["numbers", traffic.TX_ADDR + ":5555", traffic.RX_ADDR, 1, 0xFFFFFFF0],
                   10)
    check(stray.wait(10) == 0, f"the stray datagrams: {stray.err[-3:]}")
    check(sender.wait(12) == 0, f"tx: {sender.err[-3:]}")
    page = scrape(rx)
    intervals, summary = finished(rxp, "rx")
    real = real_ones(summary["senders"])
    strays = [s for s in summary["senders"] if s["stray"]]
    check(len(real) == 1 and len(strays) == 1, f"senders {summary['senders']}")
    with_stray = [iv for iv in intervals if any(s["stray"] for s in iv["senders"])]
    note(f"a stranger's two datagrams: the run's loss {summary['loss_pct']} %, the real sender's "
         f"{real[0]['loss_pct']} %, the stray's lost {strays[0]['lost_total']}; its interval "
         f"{[iv['loss_pct'] for iv in with_stray]} %; quillmere_rx_lost_total "
         f"{page.get('quillmere_rx_lost_total')}")
    check(strays[0]["lost_total"] == 0xFFFFFFEE, f"the stray's own count {strays[0]}")
    check(summary["loss_pct"] == real[0]["loss_pct"], "the run's loss is not its sender's")
    read = [iv["loss_pct"] for iv in with_stray]
    check(read and all(pct is not None and pct < 1 for pct in read),
          f"the stray's interval read {read} %")
    check(page.get("quillmere_rx_lost_total") == real[0]["lost"],
          f"quillmere_rx_lost_total {page.get('quillmere_rx_lost_total')}")


def jumps_beside_a_fast_sender(env):
    """15,000 datagrams a second from one port, numbered 131,071 apart and then 1 apart, each
    time beside a real sender of 100,000 a second: the receiver's CPU and the real sender's loss
    with the jumps are those with datagrams in order."""
    lab, args, tx, rx = env.lab, env.args, env.tx, env.rx
    seen = {}
    for what, step in (("131071 apart", 131071), ("1 apart", 1)):
        rxp = receiver(lab, args, rx, "--duration", 6)
        sender = transmitter(lab, args, tx, 100000, 4.5, "--size", 200)
        forged = forger(lab, tx, ["jumps", traffic.TX_ADDR + ":6000", traffic.RX_ADDR, 15000, 4.5,
                                  step], 15)
        time.sleep(1.0)
        cpu, began = rxp.cpu_seconds(), time.monotonic()
        time.sleep(3.0)
        share = (rxp.cpu_seconds() - cpu) / (time.monotonic() - began) * 100
        check(sender.wait(12) == 0 and forged.wait(12) == 0, "a sender failed")
        sent = forged.lines[-1][1] if forged.lines else "?"
        _, summary = finished(rxp, "rx")
        real = real_ones(summary["senders"])
        check(len(real) == 1, f"senders {summary['senders']}")
        seen[what] = (share, real[0]["loss_pct"], summary["queue_drops"])
        note(f"15000/s numbered {what} ({sent} sent): rx CPU {share:.1f} %, the real sender's "
             f"loss {real[0]['loss_pct']:.3f} %, queue drops {summary['queue_drops']}")
    if args.sanitized:
        return  # instrumented code measures the instrumentation
    (jumps_cpu, jumps_loss, _), (steps_cpu, steps_loss, _) = seen["131071 apart"], seen["1 apart"]
    check(jumps_cpu <= steps_cpu + 20,
          f"the jumps cost {jumps_cpu:.1f} % CPU, +1 apart {steps_cpu:.1f} %")
    check(jumps_loss <= steps_loss + 1, f"beside the jumps the real sender lost {jumps_loss} %")


# Counts the real sender's datagrams (from an ephemeral port) and, with `half`, drops every
# second one; the forger's ports are below the ephemeral range.
REAL_SENDER = """
table inet qme
delete table inet qme
table inet qme {{
  counter real {{}}
  counter dropped {{}}
  chain input {{
    type filter hook input priority 0; policy accept;
    udp dport 1500 udp sport >= {ephemeral} counter name "real" {half}
  }}
}}
"""
HALF = 'numgen inc mod 2 0 counter name "dropped" drop'


@variants(("5000 ports at 2 a second", "ports"), ("1023 streams and a new port every 20 ms", "new"))
def streams_beside_a_sender(env, flood):
    """A flood whose every port numbers in order as a real stream does, beside a real sender of
    10 a second that joins it later: 5,000 ports at 2 a second numbered in steps of 3 (nftables
    dropping every second datagram of the real sender), or 1,023 streams at 2 a second that
    have been established for 3 s and, from then on, a new port every 20 ms. The real sender
    stays one stream, whose loss is nftables' count."""
    lab, args, tx, rx = env.lab, env.args, env.tx, env.rx
    half = flood == "ports"
    lab.nft(rx, REAL_SENDER.format(ephemeral=EPHEMERAL, half=HALF if half else ""))
    defer(lab.nft, rx, FLUSH)
    real_seen, real_dropped = lab.counter(rx, "qme", "real"), lab.counter(rx, "qme", "dropped")
    rxp = receiver(lab, args, rx, "--refresh", 2, "--duration", 12)
    # The sender outlasts the flood's newcomers: once it is silent, they may outweigh it.
    if half:
        floods = [forger(lab, tx, ["streams", traffic.TX_ADDR, traffic.RX_ADDR, 10000, 7, 5000, 3],
                         20)]
        time.sleep(1.0)
        sender = transmitter(lab, args, tx, 10, 8)
    else:
        floods = [forger(lab, tx, ["streams", traffic.TX_ADDR, traffic.RX_ADDR, 2046, 10, 1023, 1],
                         20)]
        time.sleep(3.0)
        floods.append(forger(lab, tx, ["newports", traffic.TX_ADDR, traffic.RX_ADDR, 20, 6], 20))
        sender = transmitter(lab, args, tx, 10, 6.5)
    check(sender.wait(15) == 0, f"tx: {sender.err[-3:]}")
    for f in floods:
        check(f.wait(15) == 0, f"the flood: {f.err[-3:]}")
    intervals, summary = finished(rxp, "rx")
    seen, dropped = real_seen.read()[0], real_dropped.read()[0]
    real = real_ones(summary["senders"])
    check(len(real) == 1, f"the sender is not one stream: {real}, "
                          f"{summary['forgotten_senders']} forgotten")
    r = real[0]
    loss = 100 * r["lost_total"] / (r["lost_total"] + r["received"])
    shares = [iv["forgotten_pct"] for iv in intervals if iv["forgotten_senders"]]
    note(f"{flood}: nft saw {seen} of the sender's datagrams and dropped {dropped}; rx received "
         f"{r['received']}, lost {r['lost_total']} ({loss:.1f} %), restarts {r['restarts']}; "
         f"{summary['forgotten_senders']} senders forgotten, "
         f"{min(shares, default=0):.1f}..{max(shares, default=0):.1f} % of the datagrams")
    check(r["restarts"] == 0, f"the sender restarted {r['restarts']} times")
    # Its first few datagrams may be turned away while it is heard less than the flood's.
    check(seen - dropped - 8 <= r["received"] <= seen - dropped,
          f"received {r['received']} of the {seen - dropped} that arrived")
    if half:
        check(45 <= loss <= 55, f"the sender's loss read {loss:.1f} %, not 50")
    else:
        check(r["lost_total"] == 0, f"the sender lost {r['lost_total']} on a path that drops none")
    check(shares and max(shares) > 0, "the forgotten senders' share is not given")


if __name__ == "__main__":
    quillmere_lab.skip_unless_possible("nft")
    quillmere_lab.main([two_stray_datagrams, jumps_beside_a_fast_sender, streams_beside_a_sender],
                       traffic.paired())
