#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Latency under load (tx --ping): a router's 100 Mbit/s token bucket toward the receiver, a
flood from tx that fills it, and tx's own Session-Sender to a reflector on the receiving host.
The summary's round trip at idle is the path's; under load its p99 rises by the queue's delay,
the token bucket's latency setting, within 25 %."""

import json

import quillmere_lab
import traffic
from quillmere_lab import check, defer, note, variants
from quillmere_lab.hosts import run

TX1, RT1, RT2, RX2 = "10.77.1.1", "10.77.1.254", "10.77.2.254", "10.77.2.2"
SECONDS = 2
# Twice what the bucket passes: the queue stays full, and the host keeps the processors to
# forward it (a flood at full speed leaves a loaded two-core machine's softirqs waiting).
FLOOD_FPS = 16000


def tc(host, *args):
    run(host.exec_argv(["tc"] + list(args)))


@variants(("10ms", 10), ("30ms", 30))
def queue_under_load(env, latency_ms):
    lab, args = env.lab, env.args
    # Two full frames of tokens: the queue, not the bucket, holds the flood.
    tc(env.router, "qdisc", "add", "dev", "eth1", "root", "tbf", "rate", "100mbit", "burst",
       "3000", "latency", f"{latency_ms}ms")
    defer(tc, env.router, "qdisc", "del", "dev", "eth1", "root")
    limit = SECONDS + 6
    traffic.spawn(lab, env.rx, [args.cli, "reflect", "--duration", str(limit)], limit + 5)
    traffic.spawn(lab, env.rx, [args.cli, "rx", "--quiet", "--duration", str(limit)], limit + 5)
    env.rx.wait_bound(862)
    env.rx.wait_bound(traffic.PORT)
    tx = traffic.spawn(lab, env.tx, [args.cli, "tx", "--dest", RX2, "--rate", str(FLOOD_FPS), "--ping",
                                     "--duration", str(SECONDS), "--json"], limit)
    check(tx.wait(limit) == 0, f"tx --ping failed: {tx.err[-3:]}")
    summary = json.loads(tx.lines[-1][1])
    ping = summary.get("ping")
    check(ping is not None, f"no ping in the summary: {summary}")
    idle, load = ping["idle"]["rtt_ms"], ping["load"]["rtt_ms"]
    check(idle is not None and load is not None, f"no round trips: {ping}")
    added = ping["added_ms"]["p99"]
    note(f"tbf latency {latency_ms} ms: rtt p99 idle {idle['p99']:.3f}, load {load['p99']:.3f} ms"
         f", added {added:.3f} ms; median idle {idle['median']:.3f}, load {load['median']:.3f}")
    check(idle["p99"] < 1, f"the idle round trip is no idle path's: {idle}")
    check(abs(added - latency_ms) <= 0.25 * latency_ms,
          f"p99 rose by {added:.3f} ms under load, not {latency_ms} ms within 25 %")
    check(ping["load"]["sent"] >= 0.9 * SECONDS * 100, f"--ping sent {ping['load']['sent']}")


def setup(lab):
    tx, router, rx = lab.host("tx"), lab.host("rt"), lab.host("rx")
    lab.link(tx, "eth0", TX1 + "/24", router, "eth0", RT1 + "/24")
    lab.link(router, "eth1", RT2 + "/24", rx, "eth0", RX2 + "/24")
    router.sysctl(**{"net.ipv4.ip_forward": 1})
    tx.ip("route", "add", "default", "via", RT1)
    rx.ip("route", "add", "default", "via", RT2)
    return traffic.Env(lab, traffic.options(), tx=tx, rx=rx, router=router)


if __name__ == "__main__":
    quillmere_lab.skip_unless_possible("tc")
    quillmere_lab.main([queue_under_load], setup)
