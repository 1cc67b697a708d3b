#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The real window under the offscreen platform, in a host of its own, driven as a user would.
Receive mode, fed by quillmere-cli tx through an nftables rule that drops every n-th datagram:
its ticks show the rate that arrives and the loss that the rule makes. Transmit mode, measured
by quillmere-cli rx in the other host: its ticks show the rate that the receiver sees."""

import re

import quillmere_lab
import traffic
from quillmere_lab import check, note
from traffic import MOVED, agree

SECONDS = 6
SIZE, RATE, EVERY = 1518, 1000, 10
RX_STATUS = re.compile(r"^tick (\d\d:\d\d) (\d+\.\d{4}) Mb/s   (\d+\.\d\d) %  Error$")
TX_STATUS = re.compile(r"^tick (\d\d:\d\d) (\d+\.\d{4}) Mb/s$")


def window(lab, args, host, mode_args, seconds):
    return traffic.spawn(lab, host, ["env", "QT_QPA_PLATFORM=offscreen", "LC_ALL=C",
                                     args.probe] + mode_args + [str(seconds)], seconds + 20)


def ticks(probe, pattern):
    """(arrival time, match) of each tick line; LabelTime counts one second a tick."""
    found = [(t, pattern.match(line)) for t, line in probe.lines if line.startswith("tick")]
    check(found and all(m for _, m in found), f"unexpected status lines: {probe.lines}")
    times = [m.group(1) for _, m in found]
    check(times == [f"00:{s:02d}" for s in range(1, len(found) + 1)],
          f"LabelTime did not count the ticks: {times}")
    return found


def shown_within(found, sending_from, sending_until):
    """The ticks whose figures come from an interval that lay within the sending time: a tick
    shows the last interval that ended before it, so that interval began up to 2 s before."""
    inside = [m for t, m in found if t - 2.05 >= sending_from and t <= sending_until]
    check(len(inside) >= SECONDS - 3, f"only {len(inside)} ticks inside the stream")
    return inside


def receive(env):
    lab, args, tx, rx = env.lab, env.args, env.tx, env.rx
    seen, drops = traffic.drop_every(lab, rx, EVERY)
    probe = window(lab, args, rx, ["rx", traffic.RX_ADDR], traffic.listening(SECONDS) + 1.2)
    rx.wait_bound(traffic.PORT)
    # The stream starts after the first tick, which thus shows a worker that saw nothing yet.
    probe.wait_for("tick", 10)
    run = traffic.Run(lab, args.cli, tx, [], SIZE, RATE, SECONDS).wait()
    check(probe.wait(20) == 0, f"the window probe failed: {probe.err[-5:]}")

    found = ticks(probe, RX_STATUS)
    check(found[0][1].group(2, 3) == ("0.0000", "100.00"),
          f"first tick, before any datagram: {found[0][1].group(0)}")
    rate = SIZE * RATE * 8 / 1e6 * (EVERY - 1) / EVERY
    total_seen, total_dropped = seen.read()[0], drops.read()[0]
    loss = 100 * total_dropped / total_seen
    for m in shown_within(found, run.tx.iv[0].start, run.tx_spawned + SECONDS):
        note(f"rx window, tick {m.group(1)}: {m.group(2)} Mb/s, {m.group(3)} % "
             f"(nft dropped {total_dropped} of {total_seen}: {loss:.2f} %)")
        check(agree(float(m.group(2)), rate, MOVED), f"shown {m.group(2)} Mb/s, not {rate}")
        # Within one datagram's share of an interval, and the text's rounding.
        check(abs(float(m.group(3)) - loss) <= 100 / (RATE - 1) + 0.005,
              f"shown {m.group(3)} % lost, the rule dropped {loss} %")


def transmit(env):
    lab, args, tx, rx = env.lab, env.args, env.tx, env.rx
    receiver = traffic.Receiver(lab, args.cli, rx, traffic.listening(SECONDS))
    probe = window(lab, args, tx, ["tx", traffic.RX_ADDR, str(SIZE), str(RATE)], SECONDS + 0.5)
    check(probe.wait(SECONDS + 15) == 0, f"the window probe failed: {probe.err[-5:]}")
    receiver.finish(15)

    started, stopped = (next(t for t, l in probe.lines if l.startswith(w))
                        for w in ("started", "stopped"))
    rate = SIZE * RATE * 8 / 1e6
    for m in shown_within(ticks(probe, TX_STATUS), started, stopped):
        note(f"tx window, tick {m.group(1)}: {m.group(2)} Mb/s")
        check(agree(float(m.group(2)), rate, MOVED), f"shown {m.group(2)} Mb/s, not {rate}")
    full = traffic.within(receiver.iv, started, stopped)
    check(len(full) >= SECONDS - 3, f"only {len(full)} full rx intervals")
    for _, iv in full:
        note(f"rx of the window's stream, interval {iv.f['interval']}: {iv.rate:.4f} Mb/s, "
             f"loss {iv.f['loss_pct']:.2f} %")
        check(agree(iv.rate, rate, MOVED) and iv.f["loss_pct"] == 0.0,
              f"rx measured {iv.rate} Mb/s, {iv.f['loss_pct']} % lost")


if __name__ == "__main__":
    quillmere_lab.skip_unless_possible("nft")
    # transmit first: nothing dropped yet (receive's rule goes with its case anyway).
    quillmere_lab.main([transmit, receive],
                       traffic.paired(("--probe", {"required": True, "help": "the window probe"})))
