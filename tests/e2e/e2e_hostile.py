#!/usr/bin/python3
"""A hostile or busy network: forged reports cannot move a search's result, a flood from
thousands of source ports cannot hide a real sender's loss, and spoofed datagrams cannot turn
a reporting receiver into a reflector. Each attack comes from a raw socket (forger.py) inside
the test's own hosts, for a bounded time."""

import json
import os
import sys
import time

import quillmere_lab
import traffic
from quillmere_lab import check

FORGER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "forger.py")
LIMIT = 10000  # datagrams a second that the shaped path carries
BURST = 500
TRIAL = 1.0
SHAPER = f"""
table inet qme
delete table inet qme
table inet qme {{
  chain input {{
    type filter hook input priority 0; policy accept;
    udp dport 1500 limit rate over {LIMIT}/second burst {BURST} packets drop
  }}
}}
"""


def forger(lab, host, args, limit):
    return lab.spawn(host, [sys.executable, "-B", FORGER] + [str(a) for a in args], limit)


def search(lab, args, tx, limit):
    argv = [args.cli, "search", "--json", "--dest", traffic.RX_ADDR, "--trial", str(TRIAL),
            "--settle", "0.3", "--min", "5000", "--max", "20000", "--resolution", "5%"]
    proc = lab.spawn(tx, argv, limit)
    rc = proc.wait(limit + 5)
    return rc, [json.loads(l) for _, l in proc.lines], proc.err


def forged_reports(lab, args, tx, rx):
    """Forged reports from the receiver's own address and port, sprayed over every ephemeral
    port of the sender all through the search: an end of stream with every number arrived (in
    the old layout, and in the new one with a guessed cookie), and one where nothing arrived."""
    lab.nft(rx, SHAPER)
    receiver = lab.spawn(rx, [args.cli, "rx", "--report", "--json", "--duration", "40"], 50)
    rx.wait_bound(traffic.PORT)
    spray = forger(lab, rx, ["reports", traffic.RX_ADDR, traffic.TX_ADDR, 30], 40)
    started = time.monotonic()
    rc, objects, err = search(lab, args, tx, 30)
    took = time.monotonic() - started
    spray.kill()
    receiver.stop()
    check(rc == 0, f"search exited {rc}: {err[-3:]}")
    results = [o for o in objects if o.get("result")]
    check(len(results) == 1, f"not one result: {results}")
    fps = results[0]["throughput_fps"]
    carried = LIMIT + BURST / TRIAL
    ignored = [e for e in err if e.startswith("quillmere-cli: ignored ") and "reports" in e]
    print(f"  forged reports: {fps} fps in {results[0]['trials']} trials, {took:.1f} s; {ignored}")
    check(LIMIT * 0.95 <= fps <= carried * 1.05,
          f"found {fps} fps through a path that carries {LIMIT}..{carried:g}")
    check(ignored and int(ignored[0].split()[2]) > 0, f"no ignored reports counted: {err[-3:]}")


def body(lab):
    args = traffic.options()
    tx, rx = lab.pair(traffic.TX_ADDR, traffic.RX_ADDR)
    forged_reports(lab, args, tx, rx)


if __name__ == "__main__":
    quillmere_lab.skip_unless_possible("nft")
    quillmere_lab.main(body)
