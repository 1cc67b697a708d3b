#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""A hostile or busy network: forged reports cannot move a search's result, a flood from
thousands of source ports cannot hide a real sender's loss, and spoofed datagrams cannot turn
a reporting receiver into a reflector. Each attack comes from a raw socket (forger.py) inside
the test's own hosts, for a bounded time."""

import json
import os
import signal
import sys
import threading
import time
import urllib.request

import quillmere_lab
import traffic
from quillmere_lab import check, defer, note

FORGER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "forger.py")
LIMIT = 10000  # datagrams a second that the shaped path carries
BURST = 500
TRIAL = 1.2  # the shortest that a receiver of --refresh 1 reports on
SHAPER = traffic.shaper(LIMIT, BURST)


FLUSH = "table inet qme\ndelete table inet qme\n"


def forger(lab, host, args, limit):
    return traffic.spawn(lab, host, [sys.executable, "-B", FORGER] + [str(a) for a in args], limit)


def rules(lab, host, ruleset):
    """nftables rules in host until the case ends."""
    lab.nft(host, ruleset)
    defer(lab.nft, host, FLUSH)


def search(lab, args, tx, limit, on_line=None):
    argv = [args.cli, "search", "--json", "--dest", traffic.RX_ADDR, "--trial", str(TRIAL),
            "--settle", "0.3", "--min", "5000", "--max", "20000", "--resolution", "5%"]
    proc = traffic.spawn(lab, tx, argv, limit, on_line=on_line(lambda: proc) if on_line else None)
    rc = proc.wait(limit + 5)
    return rc, [json.loads(l) for _, l in proc.lines], proc.err


def found(objects, err, took, what):
    results = [o for o in objects if o.get("result")]
    check(len(results) == 1, f"{what}: not one result: {results} {err[-3:]}")
    fps = results[0]["throughput_fps"]
    carried = LIMIT + BURST / TRIAL
    note(f"{what}: {fps} fps in {results[0]['trials']} trials, {took:.1f} s")
    check(LIMIT * 0.95 <= fps <= carried * 1.05,
          f"{what}: found {fps} fps through a path that carries {LIMIT}..{carried:g}")


def forged_reports(env):
    """Forged reports from the receiver's own address and port, sprayed over every ephemeral
    port of the sender all through the search: an end of stream with every number arrived (in
    the old layout, and in the new one with a guessed cookie), and one where nothing arrived."""
    lab, args, tx, rx = env.lab, env.args, env.tx, env.rx
    rules(lab, rx, SHAPER)
    receiver = traffic.spawn(lab, rx, [args.cli, "rx", "--report", "--json", "--duration", "40"], 50)
    rx.wait_bound(traffic.PORT)
    spray = forger(lab, rx, ["reports", traffic.RX_ADDR, traffic.TX_ADDR, 30], 40)
    started = time.monotonic()
    rc, objects, err = search(lab, args, tx, 30)
    took = time.monotonic() - started
    spray.kill()
    receiver.stop()
    check(rc == 0, f"search exited {rc}: {err[-3:]}")
    found(objects, err, took, "forged reports")
    ignored = [e for e in err if e.startswith("quillmere-cli: ignored ") and "reports" in e]
    note(ignored)
    check(ignored and int(ignored[0].split()[2]) > 0, f"no ignored reports counted: {err[-3:]}")


def stopped_sender(env):
    """A 200 ms SIGSTOP of the sender in the middle of its third trial, one the shaped path
    carries: no burst of the overdue datagrams follows (which the shaper would drop), the trial
    is marked and run again, and the search finds what it finds without the stop."""
    lab, args, tx, rx = env.lab, env.args, env.tx, env.rx
    rules(lab, rx, SHAPER)
    receiver = traffic.spawn(lab, rx, [args.cli, "rx", "--report", "--json", "--duration", "40"], 50)
    rx.wait_bound(traffic.PORT)
    stops = []

    def on_line(proc):
        def line(_t, text):
            if json.loads(text).get("trial") == 2 and not stops:
                stops.append(threading.Timer(0.3 + TRIAL / 2, stop, [proc()]))
                stops[0].start()
        return line

    def stop(proc):
        os.kill(proc.pid, signal.SIGSTOP)
        time.sleep(0.2)
        os.kill(proc.pid, signal.SIGCONT)

    started = time.monotonic()
    rc, objects, err = search(lab, args, tx, 30, on_line)
    took = time.monotonic() - started
    receiver.stop()
    check(rc == 0, f"search exited {rc}: {err[-3:]}")
    check(stops, "the sender was never stopped")
    stalled = [o for o in objects if o.get("sender_stalled")]
    note(f"stalled trials: {[(o['trial'], o['rate_fps'], o['lost']) for o in stalled]}")
    found(objects, err, took, "a 200 ms stop of the sender")


# Drops every second test datagram of a sender on an ephemeral port (the real one), none of the
# flood's from ports 20000..24999.
HALF_OF_THE_SENDER = """
table inet qme
delete table inet qme
table inet qme {
  chain input {
    type filter hook input priority 0; policy accept;
    udp dport 1500 udp sport >= 32768 numgen inc mod 2 0 drop
  }
}
"""
METRICS = f"{traffic.RX_ADDR}:9464"
OPENER = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def scrape(host):
    with host.enter():
        with OPENER.open(f"http://{METRICS}/metrics", timeout=5) as reply:
            return reply.read().decode()


def flood_beside_a_sender(env):
    """10k datagrams a second, each from the next of 5000 source ports, beside a sender of 20
    a second of which nftables drops every second one: the sender's loss stays 50 %."""
    lab, args, tx, rx = env.lab, env.args, env.tx, env.rx
    rules(lab, rx, HALF_OF_THE_SENDER)
    receiver = traffic.spawn(lab, rx, [args.cli, "rx", "--json", "--refresh", "2", "--duration", "11",
                              "--metrics", METRICS], 20)
    rx.wait_bound(traffic.PORT)
    flood = forger(lab, tx, ["flood", traffic.TX_ADDR, traffic.RX_ADDR, 10000, 10, 5000], 15)
    sender = traffic.spawn(lab, tx, [args.cli, "tx", "--dest", traffic.RX_ADDR, "--rate", "20",
                            "--duration", "8.5"], 15)
    check(sender.wait(12) == 0, f"tx: {sender.err[-3:]}")
    page = scrape(rx)
    check(flood.wait(10) == 0, f"the flood: {flood.err[-3:]}")
    check(receiver.wait(10) == 0, f"rx: {receiver.err[-3:]}")
    objects = [json.loads(l) for _, l in receiver.lines]
    intervals = [o for o in objects if not o.get("summary") and not o.get("start")]
    summary = [o for o in objects if o.get("summary")][0]
    real = [s for s in summary["senders"] if int(s["from"].split(":")[1]) >= 32768]
    check(len(real) == 1, f"the sender is not in the summary: {summary.get('forgotten_senders')} "
                          f"forgotten, {len(summary['senders'])} remembered")
    mine = real[0]["from"]
    loss = []
    for iv in intervals:
        of = [s for s in iv["senders"] if s["from"] == mine]
        if of and iv["ms"] >= 1990 and of[0]["received"] >= 19:
            loss.append(100 * of[0]["lost"] / (of[0]["lost"] + of[0]["received"]))
    total = 100 * real[0]["lost_total"] / (real[0]["lost_total"] + real[0]["received"])
    forgotten = summary["forgotten_senders"]
    note(f"a flood beside a sender: its loss {[f'{l:.1f}' for l in loss]} %, {total:.1f} % in "
          f"all; {forgotten} senders ({summary['forgotten_datagrams']} datagrams) forgotten")
    check(len(loss) >= 3, f"only {len(loss)} full intervals of the sender")
    for l in loss + [total]:
        check(48 <= l <= 52, f"the sender's loss read {l:.1f} %, not 50 +- 2")
    check(forgotten > 0 and all("forgotten_senders" in iv for iv in intervals),
          "the forgotten senders are not counted")
    check(f'quillmere_rx_sender_received_total{{sender="{mine}"}}' in page,
          "the sender has no metrics series")


# What the reporting receiver takes in on port 1500 and sends from it, by where it goes.
COUNT_REPORTS = """
table inet qme
delete table inet qme
table inet qme {
  counter taken {}
  counter reports {}
  counter to_test_port {}
  counter to_edges {}
  chain input {
    type filter hook input priority 0; policy accept;
    udp dport 1500 counter name "taken"
  }
  chain output {
    type filter hook output priority 0; policy accept;
    udp sport 1500 counter name "reports"
    udp sport 1500 udp dport 1500 counter name "to_test_port"
    udp sport 1500 ip daddr { 10.77.0.0, 10.77.0.255, 255.255.255.255 } counter name "to_edges"
  }
}
"""


def spoofed_senders(env):
    """Datagrams that ask for reports, in order, from spoofed sources: another receiver's port
    1500, the subnet's broadcast and network addresses (reverse-path filtering off, so the
    kernel lets them in), and a plausible port of the sender's host."""
    lab, args, tx, rx = env.lab, env.args, env.tx, env.rx
    keys = ("net.ipv4.conf.all.rp_filter", "net.ipv4.conf.eth0.rp_filter")
    with rx.enter():
        was = {k: open("/proc/sys/" + k.replace(".", "/")).read().strip() for k in keys}
    rx.sysctl(**{k: 0 for k in keys})
    defer(rx.sysctl, **was)
    rules(lab, rx, COUNT_REPORTS)
    receiver = traffic.spawn(lab, rx, [args.cli, "rx", "--report", "--duration", "5"], 12)
    rx.wait_bound(traffic.PORT)
    sources = ["10.77.0.1:1500", "10.77.0.255:40000", "10.77.0.0:40000", "10.77.0.1:40001"]
    spoofs = [forger(lab, tx, ["spoof", s, traffic.RX_ADDR, 2500], 10) for s in sources]
    for spoof in spoofs:
        check(spoof.wait(10) == 0, f"spoof: {spoof.err[-3:]}")
    time.sleep(1.5)  # the last interval's and the end reports
    receiver.stop()
    taken, reports, to_port, to_edges = (
        lab.counter(rx, "qme", name).read()
        for name in ("taken", "reports", "to_test_port", "to_edges"))
    note(f"spoofed senders: {taken[0]} datagrams ({taken[1]} bytes) in, {reports[0]} reports "
          f"({reports[1]} bytes) out; {to_port[0]} to port 1500, {to_edges[0]} to a subnet's "
          f"edge or broadcast")
    check(to_port[0] == 0 and to_edges[0] == 0, "reports went where spoofed sources aimed them")
    check(reports[1] <= taken[1], "more bytes of reports out than datagrams in")
    check(reports[0] > 0, "not even the plausible sender got a report")


if __name__ == "__main__":
    quillmere_lab.skip_unless_possible("nft")
    quillmere_lab.main([forged_reports, stopped_sender, flood_beside_a_sender, spoofed_senders],
                       traffic.paired())
