#!/usr/bin/python3
"""The window in receive mode, in one host under the offscreen platform, fed by quillmere-cli
tx from the other through an nftables rule that drops every n-th datagram: at its ticks it
shows the rate that arrives and the loss that the rule makes."""

import re

import netlab
import traffic
from netlab import check
from traffic import agree

SECONDS = 6
SIZE, RATE, EVERY = 1518, 1000, 10
STATUS = re.compile(r"^tick (\d\d:\d\d) (\d+\.\d{4}) Mb/s   (\d+\.\d\d) %  Error$")

RULES = f"""
table inet qme {{
  counter seen {{}}
  counter drops {{}}
  chain input {{
    type filter hook input priority 0; policy accept;
    udp dport 1500 counter name "seen" numgen inc mod {EVERY} 0 counter name "drops" drop
  }}
}}
"""


def body(lab):
    args = traffic.options(("--probe", {"required": True, "help": "the window probe"}))
    tx, rx = lab.pair(traffic.TX_ADDR, traffic.RX_ADDR)
    lab.nft(rx, RULES)
    seen, drops = lab.counter(rx, "qme", "seen"), lab.counter(rx, "qme", "drops")
    window = lab.spawn(rx, ["env", "QT_QPA_PLATFORM=offscreen", "LC_ALL=C", args.probe,
                            traffic.RX_ADDR, str(traffic.listening(SECONDS) + 1.2)], SECONDS + 25)
    traffic.wait_bound(rx)
    # The stream starts after the first tick, which thus shows a worker that saw nothing yet.
    window.wait_for("tick", 10)
    run = traffic.Run(lab, args.cli, tx, [], SIZE, RATE, SECONDS).wait()
    check(window.wait(20) == 0, f"the window probe failed: {window.err[-5:]}")

    ticks = [(t, STATUS.match(line)) for t, line in window.lines if line.startswith("tick")]
    check(ticks and all(m for _, m in ticks), f"unexpected status lines: {window.lines}")
    times = [m.group(1) for _, m in ticks]
    check(times == [f"00:{s:02d}" for s in range(1, len(ticks) + 1)],
          f"LabelTime did not count the ticks: {times}")
    check(ticks[0][1].group(2, 3) == ("0.0000", "100.00"),
          f"first tick, before any datagram: {ticks[0][1].group(0)}")

    # A tick shows the worker's last interval: take the ticks whose interval lay within the
    # stream, the one before the tick and its own second before that.
    sending_from = run.tx.iv[0].start + 0.01
    sending_until = run.tx_spawned + SECONDS - 0.01
    inside = [m for t, m in ticks if t - 2.05 >= sending_from and t <= sending_until]
    check(len(inside) >= SECONDS - 3, f"only {len(inside)} ticks inside the stream")
    rate = SIZE * RATE * 8 / 1e6 * (EVERY - 1) / EVERY
    total_seen, total_dropped = seen.read()[0], drops.read()[0]
    loss = 100 * total_dropped / total_seen
    for m in inside:
        print(f"  tick {m.group(1)}: {m.group(2)} Mb/s, {m.group(3)} % "
              f"(nft dropped {total_dropped} of {total_seen}: {loss:.2f} %)")
        check(agree(float(m.group(2)), rate, 0.01), f"shown {m.group(2)} Mb/s, not {rate}")
        # Within one datagram's share of an interval, and the text's rounding.
        check(abs(float(m.group(3)) - loss) <= 100 / (RATE - 1) + 0.005,
              f"shown {m.group(3)} % lost, the rule dropped {loss} %")


if __name__ == "__main__":
    netlab.skip_unless_possible("nft")
    netlab.main(body)
