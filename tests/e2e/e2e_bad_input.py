#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Bad input on the wire: while a receiver measures a steady stream, another process sends it
datagrams of odd sizes, random bytes, sequence 0, duplicates, reordered and restarted
numbers. The receiver keeps measuring on time, every figure it publishes is finite with the
loss within 0..100, and the intervals after the disturbance measure the stream as before."""

import math
import os
import sys
import time

import quillmere_lab
import traffic
from quillmere_lab import check, note
from traffic import MOVED, agree

SECONDS = 8
SIZE, RATE = 1518, 1000
DISTURB_AFTER = 2.2  # seconds into the stream
INJECTOR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "bad_datagrams.py")


def every_figure_stays_sound(env):
    lab, args, tx, rx = env.lab, env.args, env.tx, env.rx
    receiver = traffic.Receiver(lab, args.cli, rx, traffic.listening(SECONDS),
                                local=traffic.RX_ADDR, sample=rx.udp_counters)
    run = traffic.Run(lab, args.cli, tx, [receiver], SIZE, RATE, SECONDS)
    # Into the running stream, on purpose: not a wait for something to be ready.
    time.sleep(DISTURB_AFTER)
    injector = traffic.spawn(lab, tx, [sys.executable, "-B", INJECTOR, traffic.RX_ADDR], 20)
    check(injector.wait(25) == 0, f"injector failed: {injector.err[-3:]}")
    env.disturbed = disturbed = (injector.started, injector.ended)
    env.injected = int(injector.lines[-1][1])
    run.wait()
    env.receiver = receiver

    for iv in receiver.iv:
        rate, loss = iv.f["rate_mbps"], iv.f["loss_pct"]
        touched = iv.end >= disturbed[0] and iv.start <= disturbed[1]
        note(f"interval {iv.f['interval']}{' (disturbed)' if touched else ''}: "
             f"{iv.f['ms']} ms, {iv.f['datagrams']} datagrams, rx {rate} Mb/s, loss {loss} %")
        check(math.isfinite(rate) and rate >= 0, f"interval {iv.f['interval']}: rate {rate}")
        check(math.isfinite(loss) and 0 <= loss <= 100,
              f"interval {iv.f['interval']}: loss {loss}")
        check(iv.f["ms"] <= 1100, f"interval {iv.f['interval']} took {iv.f['ms']} ms")
    check(len(receiver.iv) >= int(traffic.listening(SECONDS)) - 1,
          f"the receiver ended its intervals early: {len(receiver.iv)}")


def the_stream_measures_as_before(env):
    check(env.receiver, "no disturbed run to look at")
    receiver, disturbed = env.receiver, env.disturbed
    target = SIZE * RATE * 8 / 1e6
    after = [iv for _, iv in receiver.full if iv.start - 0.01 >= disturbed[1]]
    before = [iv for _, iv in receiver.full if iv.end + 0.01 <= disturbed[0]]
    check(len(after) >= 2, f"only {len(after)} full intervals after the disturbance")
    for iv in before + after:
        check(agree(iv.rate, target, MOVED) and iv.f["loss_pct"] == 0.0,
              f"undisturbed interval {iv.f['interval']}: {iv.rate} Mb/s, "
              f"{iv.f['loss_pct']} % lost")


def every_datagram_reached_the_socket(env):
    check(env.receiver, "no disturbed run to look at")
    receiver, injected = env.receiver, env.injected
    # Every datagram, the odd ones included, reached the receiver's socket.
    udp = {k: receiver.after[k] - receiver.before[k] for k in receiver.after}
    check(udp["InErrors"] == 0 and udp["RcvbufErrors"] == 0, f"socket dropped some: {udp}")
    check(udp["InDatagrams"] >= injected + RATE * (SECONDS - 0.5),
          f"{udp['InDatagrams']} datagrams delivered, {injected} of them injected")


def setup(lab):
    env = traffic.paired()(lab)
    env.receiver = None
    return env


if __name__ == "__main__":
    quillmere_lab.skip_unless_possible()
    quillmere_lab.main([every_figure_stays_sound, the_stream_measures_as_before,
                        every_datagram_reached_the_socket], setup)
