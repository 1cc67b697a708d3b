#!/usr/bin/python3
"""Loss made on the path: nftables in the receiving host drops every n-th test datagram, and
the receiver's loss of every full interval is what the rule's counter dropped in it, within
one datagram's share of the interval."""

import quillmere_lab
import traffic
from quillmere_lab import check
from traffic import agree

SECONDS = 5
SIZE, RATE = 1518, 1000
# One drop every n ms at this rate: longer than the delay between an interval's end and the
# counter reading that follows its line, so a reading never straddles two drops.
EVERY = [8, 25]


def measure(lab, args, tx, rx, n):
    seen, drops = traffic.drop_every(lab, rx, n)
    rxs = traffic.Receiver(lab, args.cli, rx, traffic.listening(SECONDS),
                           sample=lambda: drops.read()[0])
    traffic.Run(lab, args.cli, tx, [rxs], SIZE, RATE, SECONDS).wait()
    check(len(rxs.full) >= SECONDS - 2, f"every {n}: only {len(rxs.full)} full rx intervals")

    for k, iv in rxs.full:
        dropped = iv.sample - rxs.iv[k - 1].sample
        got, loss = iv.f["datagrams"], iv.f["loss_pct"]
        expected = round(got / (1 - loss / 100))  # last - first + 1 of the interval
        share = 100 / expected
        print(f"  every {n}: rx interval {iv.f['interval']}: rx {iv.rate:.4f} Mb/s, "
              f"loss {loss:.4f} % ({expected - got} of {expected}), nft dropped {dropped} "
              f"({100 * dropped / expected:.4f} %)")
        check(abs(loss - 100 * dropped / expected) <= share * (1 + 1e-9),
              f"every {n}: interval {iv.f['interval']} lost {loss} %, nft dropped {dropped} "
              f"of {expected}")
        check(agree(iv.rate, SIZE * RATE * 8 / 1e6 * (n - 1) / n, 0.01),
              f"every {n}: rx {iv.rate} Mb/s is not {n - 1} in {n} of the rate sent")

    # The rule drops the datagrams it numbers 0, n, 2n, ...: exactly ceil(seen / n).
    total_seen, total_dropped = seen.read()[0], drops.read()[0]
    check(total_dropped == -(-total_seen // n),
          f"every {n}: nft dropped {total_dropped} of {total_seen}")


def body(lab):
    args = traffic.options()
    tx, rx = lab.pair(traffic.TX_ADDR, traffic.RX_ADDR)
    for n in EVERY:
        measure(lab, args, tx, rx, n)


if __name__ == "__main__":
    quillmere_lab.skip_unless_possible("nft")
    quillmere_lab.main(body)
