#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The throughput search against a path of known capacity: nftables in the receiving host
drops what comes faster than LIMIT datagrams a second, and the search must find LIMIT at 1518
bytes within its resolution; the frame-loss curve must show loss above it and none below.
Then the two ways a search stops on its receiver: none that reports, and one that goes away;
a receiver with another interval than the search's, named; and through a router's token
bucket, the search whose one first trial goes at the link's rate and that begins at what it
delivered."""

import json
import subprocess
import time

import quillmere_lab
import traffic
from quillmere_lab import check, defer, note, variants

LIMIT = 10000  # datagrams per second that the path carries
# What the limit lets through at once beyond its rate: room for a sender that a loaded machine
# holds up for 50 ms and that then catches up. A trial of TRIAL seconds passes at most
# LIMIT * TRIAL + BURST datagrams, so the rate found lies between LIMIT and LIMIT + BURST /
# TRIAL, each within the resolution.
BURST = 500
TRIAL = 2.0  # seconds: short, so that CI stays fast
CARRIED = LIMIT + BURST / TRIAL
SETTLE = 0.3
LIMIT_RULE = traffic.shaper(LIMIT, BURST)
NO_REPORTS = "no reports from the receiver: start it with `quillmere-cli rx --report`"

# A router's token bucket of 40 Mbit/s: 3302 frames of 1518 bytes a second (the bucket counts
# 1514 bytes of each, without the frame check sequence). Its queue takes the catch-up of a
# sender held up for up to 50 ms, the longest a trial makes up before it counts as stalled, so
# that a loaded machine fails no trial below the rate; a trial of BUCKET_TRIAL seconds
# therefore passes up to BUCKET_BYTES / 1514 more frames.
BUCKET_FPS = 40e6 / 8 / 1514
BUCKET = "rate 40mbit burst 32kb limit 256kb"
BUCKET_BYTES = (32 + 256) * 1024
BUCKET_TRIAL = 3.0


def search(lab, args, tx, extra, limit, dest=traffic.RX_ADDR, trial=TRIAL):
    argv = [args.cli, "search", "--json", "--dest", dest, "--trial", str(trial),
            "--settle", str(SETTLE)] + extra
    started = time.monotonic()
    proc = traffic.spawn(lab, tx, argv, limit)
    rc = proc.wait(limit + 5)
    objects = [json.loads(l) for _, l in proc.lines]
    check(objects and objects[0].get("start") and objects[0]["settings"]["dest"] == dest,
          f"the first line is no start record: {objects[:1]}")
    return rc, objects, proc.err, time.monotonic() - started


def receiver(lab, args, rx, seconds, *extra):
    proc = traffic.spawn(lab, rx, [args.cli, "rx", "--report", "--json", "--duration",
                                   str(seconds), *extra], seconds + 10)
    rx.wait_bound(traffic.PORT)
    return proc


def one_result(lab, args, tx, rx, extra, limit, **kw):
    """A search against a reporting receiver that ends with one result: it and every line."""
    rx_proc = receiver(lab, args, rx, limit + 10)
    rc, objects, err, took = search(lab, args, tx, extra, limit, **kw)
    rx_proc.stop()
    check(rc == 0, f"search exited {rc}: {err[-3:]}")
    results = [o for o in objects if o.get("result") and o["mode"] == "search"]
    check(len(results) == 1, f"not one result line: {results}")
    return results[0], objects, took


def limited(lab, rx):
    """The path carries LIMIT datagrams a second until the case ends."""
    lab.nft(rx, LIMIT_RULE)
    defer(lab.nft, rx, "table inet qme\ndelete table inet qme\n")


def found_at_the_limit(env):
    lab, args, tx, rx = env.lab, env.args, env.tx, env.rx
    limited(lab, rx)
    r, objects, took = one_result(
        lab, args, tx, rx, ["--sizes", "1518", "--min", "5000", "--max", "20000", "--curve"], 80)
    fps = r["throughput_fps"]
    room = CARRIED * 0.001  # the resolution: 0.1 % of the rate
    note(f"1518 B: {fps} fps ({r['throughput_mbps']} Mb/s) in {r['trials']} trials; the "
         f"limit carries {LIMIT}/s and {BURST} more at once; search and curve took {took:.1f} s")
    check(LIMIT - room <= fps <= CARRIED + room,
          f"found {fps} fps, not {LIMIT}..{CARRIED:g} +- {room}")
    check(not r["sender_limited"], "the sender's side limited the search")
    trials = [o for o in objects if not o.get("result") and o.get("phase") == "search"]
    check(len(trials) == r["trials"], f"{len(trials)} trial lines for {r['trials']} trials")

    curve = [o for o in objects if o.get("result") and o["mode"] == "curve"]
    check(curve and curve[0]["percent"] == 100, f"the curve does not start at 100 %: {curve}")
    for p in curve:
        note(f"curve {p['percent']:g} %: {p['offered_fps']} fps, {p['loss_pct']} % lost")
        if p["offered_fps"] > CARRIED * 1.01:
            least, most = (100 * (1 - c / p["offered_fps"]) for c in (CARRIED, LIMIT))
            check(least - 0.2 <= p["loss_pct"] <= most + 0.2,
                  f"{p['percent']} %: {p['loss_pct']} % lost, not {least:.2f}..{most:.2f} %")
        elif p["offered_fps"] < LIMIT * 0.99:
            check(p["loss_pct"] == 0, f"{p['percent']} %: loss below the limit")
    check([p["loss_pct"] for p in curve[-2:]] == [0, 0], "the curve did not end on two lossless")


@variants(("plain-receiver", True), ("no-receiver", False))
def stops_without_reports(env, plain):
    lab, args, tx, rx = env.lab, env.args, env.tx, env.rx
    if plain:
        traffic.spawn(lab, rx, [args.cli, "rx", "--duration", "20"], 30)
        rx.wait_bound(traffic.PORT)
    rc, _, err, took = search(lab, args, tx, ["--max", "1000"], 20)
    note(f"exit {rc} after {took:.1f} s: {err[-1] if err else ''}")
    check(rc == 1 and err and err[-1] == "quillmere-cli: " + NO_REPORTS, f"exit {rc}, {err[-3:]}")
    check(took < 2 * 1 + 3, f"{took:.1f} s to give up")


def stops_when_the_receiver_goes_away(env):
    lab, args, tx, rx = env.lab, env.args, env.tx, env.rx
    # Trials that lose above the limit: the search goes on until the receiver has gone.
    limited(lab, rx)
    rx_proc = receiver(lab, args, rx, 3)
    rc, objects, err, took = search(lab, args, tx, ["--max", "30000", "--min", "10"], 30)
    rx_proc.wait(10)
    trials = [o for o in objects if not o.get("result") and not o.get("start")]
    note(f"a receiver that goes away: exit {rc} after {took:.1f} s and {len(trials)} trials")
    check(rc == 1 and err and err[-1] == "quillmere-cli: " + NO_REPORTS,
          f"a receiver that went away: exit {rc}, {err[-3:]}")
    check(trials, "no trial finished before the receiver went away")


def names_a_receiver_with_another_interval(env):
    # Its reports come 3 s apart where the search waits 2.1 s between them: the trial's first
    # report, or its end report (a trial longer than the receiver's interval gets one), names it.
    lab, args, tx, rx = env.lab, env.args, env.tx, env.rx
    rx_proc = receiver(lab, args, rx, 20, "--refresh", "3")
    rc, objects, err, took = search(lab, args, tx, ["--max", "1000"], 20, trial=3.3)
    rx_proc.stop()
    note(f"exit {rc} after {took:.1f} s: {err[-1] if err else ''}")
    want = "quillmere-cli: the receiver reports every 3000 ms; use --refresh 3"
    check(rc == 1 and err and err[-1] == want, f"exit {rc}, {err[-3:]}")
    check(took < 3.3 + 3, f"{took:.1f} s to say it")


def found_through_a_token_bucket(env):
    """The first trial goes at the link's rate (veth tells its speed), never beyond, and loses
    most of what it sends; what it delivered is where the search begins, so that it ends in few
    trials within the resolution of what the bucket passes in a trial."""
    r, objects, took = one_result(env.lab, env.args, env.bucket_tx, env.bucket_rx, [], 55,
                                  dest=traffic.ROUTED_RX, trial=BUCKET_TRIAL)
    fps = r["throughput_fps"]
    passes = BUCKET_FPS + BUCKET_BYTES / 1514 / BUCKET_TRIAL
    trials = [o for o in objects if not o.get("result") and o.get("phase")]
    note(f"through {BUCKET}: {fps} fps in {r['trials']} trials ({len(trials)} with the "
         f"maximum's), {fps / BUCKET_FPS - 1:+.2%} from {BUCKET_FPS:.0f}; {took:.1f} s")
    room = passes * 0.001  # the resolution
    check(BUCKET_FPS - room <= fps <= passes + room,
          f"found {fps} fps, not {BUCKET_FPS:.0f}..{passes:.0f}")
    check(abs(fps / BUCKET_FPS - 1) <= 0.03, f"found {fps} fps, beyond 3 % of {BUCKET_FPS:.0f}")
    check(r["trials"] <= 8, f"{r['trials']} trials")
    first = [o for o in trials if o["phase"] == "search"][0]
    check(first["rate_fps"] < passes * 1.01, f"the search began at {first['rate_fps']} fps")
    speed = subprocess.run(env.bucket_tx.exec_argv(["cat", "/sys/class/net/eth0/speed"]),
                           capture_output=True, text=True, check=True).stdout.strip()
    line_rate = int(speed) * 1e6 / 8 / (1518 + 20)
    maxes = [o for o in trials if o["phase"] == "max"]
    note(f"the link: {speed} Mb/s, {line_rate:.1f} frames/s; the first trial: {maxes}")
    check(len(maxes) == 1 and abs(maxes[0]["rate_fps"] - line_rate) < 0.01,
          f"not one first trial at the link's {line_rate:.1f} fps: {maxes}")


def setup(lab):
    env = traffic.paired()(lab)
    env.bucket_tx, router, env.bucket_rx = traffic.routed(lab, ("btx", "brt", "brx"))
    # The bucket on the router's link towards the receiver.
    subprocess.run(router.exec_argv(["tc", "qdisc", "add", "dev", "eth1", "root", "tbf"] +
                                    BUCKET.split()), check=True)
    return env


if __name__ == "__main__":
    quillmere_lab.skip_unless_possible("nft", "tc")
    quillmere_lab.main([found_at_the_limit, stops_without_reports,
                        stops_when_the_receiver_goes_away,
                        names_a_receiver_with_another_interval, found_through_a_token_bucket],
                       setup)
