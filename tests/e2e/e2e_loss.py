#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Loss made on the path: nftables in the receiving host drops every n-th test datagram, and
the receiver's loss of every full interval is the rule's share of the datagrams it numbers,
and what the rule's counter dropped in it, within what the counters' reading moments allow."""

import quillmere_lab
import traffic
from quillmere_lab import check, note, variants
from traffic import MOVED, agree

SECONDS = 5
SIZE, RATE = 1518, 1000


def ceil_div(a, b):
    return -(-a // b)


@variants(("every-8", 8), ("every-25", 25))
def nth_dropped(env, n):
    lab, args, tx, rx = env.lab, env.args, env.tx, env.rx
    seen, drops = traffic.drop_every(lab, rx, n)
    table = lab.counters(rx, "qme")
    # Both counters at one moment, so that each reading's drops are among its seen datagrams.
    rxs = traffic.Receiver(lab, args.cli, rx, traffic.listening(SECONDS),
                           sample=lambda: [p for p, _ in table.read_together(("seen", "drops"))])
    traffic.Run(lab, args.cli, tx, [rxs], SIZE, RATE, SECONDS).wait()
    check(len(rxs.full) >= SECONDS - 2, f"every {n}: only {len(rxs.full)} full rx intervals")

    for k, iv in rxs.full:
        numbered, dropped = (a - b for a, b in zip(iv.sample, rxs.iv[k - 1].sample))
        got, loss = iv.f["datagrams"], iv.f["loss_pct"]
        expected = round(got / (1 - loss / 100))  # the run of sequence numbers of the interval
        lost = expected - got
        note(f"every {n}: rx interval {iv.f['interval']}: rx {iv.rate:.4f} Mb/s, "
             f"loss {loss:.4f} % ({lost} of {expected}), nft dropped {dropped} of {numbered}")
        # Of any m datagrams in a row the rule drops m / n, rounded either way.
        check(expected // n <= lost <= ceil_div(expected, n),
              f"every {n}: interval {iv.f['interval']} lost {lost} of {expected}")
        # The counters are read when the interval's line arrives, which on a loaded machine
        # can be well after its end: the datagrams numbered since the last reading need not be
        # the interval's, and the drops differ by the share of the difference (plus rounding).
        check(abs(lost - dropped) <= ceil_div(abs(expected - numbered), n) + 1,
              f"every {n}: interval {iv.f['interval']} lost {lost} of {expected}, nft dropped "
              f"{dropped} of {numbered}")
        check(agree(iv.rate, SIZE * RATE * 8 / 1e6 * (n - 1) / n, MOVED),
              f"every {n}: rx {iv.rate} Mb/s is not {n - 1} in {n} of the rate sent")

    # The rule drops the datagrams it numbers 0, n, 2n, ...: exactly ceil(seen / n).
    total_seen, total_dropped = seen.read()[0], drops.read()[0]
    check(total_dropped == ceil_div(total_seen, n),
          f"every {n}: nft dropped {total_dropped} of {total_seen}")


if __name__ == "__main__":
    quillmere_lab.skip_unless_possible("nft")
    quillmere_lab.main([nth_dropped], traffic.paired())
