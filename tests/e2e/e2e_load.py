#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Latency under load (tx --ping): a 100 Mbit/s token bucket toward the receiver, on a router or
on the sending host's own interface, a flood from tx that fills it, and tx's own Session-Sender
to a reflector on the receiving host. The summary's round trip at idle is the path's; under load
its median rises by the queue's delay, the token bucket's latency setting, within 25 %, and its
p99 at least as much."""

import os

import quillmere_lab
import traffic
from quillmere_lab import check, defer, note, variants
from quillmere_lab.hosts import run

RX2 = traffic.ROUTED_RX
SECONDS = 2
# A tenth more than the bucket passes (8250 frames of 1518 bytes): the queue stays full, and the
# host keeps the processors to forward it (a flood at full speed leaves the softirqs of a loaded
# two-core machine waiting, and its backlog queues then add to the delay).
FLOOD_FPS = 9000
BURST_BYTES = 12500
# Enough round trips that a few late wake-ups of a loaded host do not move the p99.
PING_RATE = 1000


def tc(host, *args):
    run(host.exec_argv(["tc"] + list(args)))


@variants(("10ms", 10, "router"), ("30ms", 30, "router"), ("own-10ms", 10, "sender"))
def queue_under_load(env, latency_ms, where):
    lab, args = env.lab, env.args
    # The router's link toward the receiver, or the sender's own (whose send stamps must be
    # taken before its queue, not as the driver takes the packet).
    host, dev = (env.router, "eth1") if where == "router" else (env.tx, "eth0")
    # A millisecond of tokens, so that a late timer of an idle processor does not slow the
    # bucket down; the queue then holds the latency's worth and the bucket's (tc adds the burst
    # to the limit).
    tc(host, "qdisc", "add", "dev", dev, "root", "tbf", "rate", "100mbit", "burst",
       str(BURST_BYTES), "latency", f"{latency_ms}ms")
    queue_ms = latency_ms + BURST_BYTES * 8 / 100e3
    defer(tc, host, "qdisc", "del", "dev", dev, "root")
    limit = SECONDS + 6
    # The run on two processors of its own choice, as on a two-core machine: spread over a
    # larger one, the forwarding softirqs meet whatever else runs there.
    pin = ["taskset", "-c", ",".join(str(c) for c in sorted(os.sched_getaffinity(0))[:2])]
    traffic.spawn(lab, env.rx, pin + [args.cli, "reflect", "--duration", str(limit)], limit + 5)
    traffic.spawn(lab, env.rx, pin + [args.cli, "rx", "--quiet", "--duration", str(limit)],
                  limit + 5)
    env.rx.wait_bound(862)
    env.rx.wait_bound(traffic.PORT)
    tx = traffic.spawn(lab, env.tx, pin + [args.cli, "tx", "--dest", RX2, "--rate", str(FLOOD_FPS),
                                           "--ping", "--ping-rate", str(PING_RATE),
                                     "--duration", str(SECONDS), "--json"], limit)
    check(tx.wait(limit) == 0, f"tx --ping failed: {tx.err[-3:]}")
    summary = traffic.summary(tx)
    ping = summary.get("ping")
    check(ping is not None, f"no ping in the summary: {summary}")
    idle, load = ping["idle"]["rtt_ms"], ping["load"]["rtt_ms"]
    check(idle is not None and load is not None, f"no round trips: {ping}")
    added, p99 = ping["added_ms"]["median"], ping["added_ms"]["p99"]
    note(f"tbf latency {latency_ms} ms on the {where}: rtt p99 idle {idle['p99']:.3f}, load {load['p99']:.3f} ms"
         f", added {p99:.3f} ms; median idle {idle['median']:.3f}, load {load['median']:.3f}"
         f", added {added:.3f} ms")
    check(idle["p99"] < 1, f"the idle round trip is no idle path's: {idle}")
    # The full queue delays every round trip by its latency: the median shows it. The tail adds
    # whatever the host's own timers and forwarding backlogs add on a loaded machine (up to
    # twice the latency here while other floods ran), so it is held only to the queue's delay.
    check(abs(added - queue_ms) <= 0.25 * latency_ms,
          f"the median rose by {added:.3f} ms under load, not {queue_ms} ms within 25 % of "
          f"{latency_ms} ms")
    check(p99 >= added, f"p99 rose by {p99:.3f} ms, less than the median's {added:.3f} ms")
    check(ping["load"]["sent"] >= 0.9 * SECONDS * PING_RATE, f"--ping sent {ping['load']['sent']}")


def setup(lab):
    tx, router, rx = traffic.routed(lab)
    return traffic.Env(lab, traffic.options(), tx=tx, rx=rx, router=router)


if __name__ == "__main__":
    quillmere_lab.skip_unless_possible("tc")
    quillmere_lab.main([queue_under_load], setup)
