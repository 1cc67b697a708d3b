#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""IPv6 between two hosts on one veth link (addresses with nodad, fixed neighbours, so nothing
but the test datagrams crosses it): the receiver counts exactly what the sender's link sent, at
its frame size (payload + 66), its loss is exactly what nftables dropped, the segmented and
coalesced paths count every datagram, the marking and hop limit arrive as set, a port nobody
listens on is told by ICMPv6 as by ICMP, the default receiver takes both families at once,
IPv4 senders named as IPv4, and so does the default STAMP reflector for ping of either family."""

import json

import quillmere_lab
import traffic
from quillmere_lab import check, note, variants

TX6, RX6 = "fd77::1", "fd77::2"
RATE, SECONDS = 5000, 0.6
# The kernel's own ICMPv6 (MLD reports, router and neighbour discovery) kept off the link
# counters; the neighbours are fixed, so nothing needs it. Errors still go.
QUIET = """
table ip6 qme_quiet {
  chain out {
    type filter hook output priority 0; policy accept;
    icmpv6 type { mld-listener-report, mld2-listener-report, nd-router-solicit,
                  nd-neighbor-solicit, nd-neighbor-advert } drop
  }
}
"""


def setup(lab):
    env = traffic.paired()(lab)
    for host, mine, peer, other in ((env.tx, TX6, RX6, env.rx), (env.rx, RX6, TX6, env.tx)):
        lab.nft(host, QUIET)
        host.sysctl(**{"net.ipv6.conf.eth0.disable_ipv6": 0})
        host.ip("addr", "add", mine + "/64", "dev", "eth0", "nodad")
        lab.neighbour(host, "eth0", peer, other, "eth0")
    return env


def rx_start(env, extra=()):
    p = traffic.spawn(env.lab, env.rx, [env.args.cli, "rx", "--json", "--duration",
                                        str(SECONDS + 1.2)] + list(extra), 20)
    env.rx.wait_bound(traffic.PORT)
    return p


def tx_run(env, size, dest=RX6, extra=()):
    p = traffic.spawn(env.lab, env.tx, [env.args.cli, "tx", "--json", "--size", str(size),
                                        "--rate", str(RATE), "--duration", str(SECONDS),
                                        "--dest", dest] + list(extra), 20)
    check(p.wait(15) == 0, f"tx --dest {dest} failed: {p.err[-3:]}")
    return json.loads(p.lines[-1][1])


def rx_lines(p):
    check(p.wait(15) == 0, f"rx failed: {p.err[-3:]}")
    lines = [json.loads(line) for _, line in p.lines]
    check(lines[-1].get("summary"), f"rx printed no summary: {lines[-1]}")
    return [f for f in lines if "interval" in f], lines[-1]


@variants(("small", 74), ("full", 1518))
def counted_exactly_at_the_frame_size(env, size):
    receiver = rx_start(env)
    before = env.tx.link_counters("eth0")["tx_packets"]
    sent = tx_run(env, size)
    on_link = env.tx.link_counters("eth0")["tx_packets"] - before
    intervals, summary = rx_lines(receiver)
    note(f"{size} B: tx {sent['datagrams']}, link {on_link}, rx {summary['datagrams']}")
    check(sent["datagrams"] == on_link == summary["datagrams"],
          f"tx {sent['datagrams']}, link {on_link}, rx {summary['datagrams']}")
    # The summary's rate counts each frame whole, as the lines do: payload + 66.
    span = summary["last_s"] - summary["first_s"]
    want = (summary["datagrams"] - 1) * size * 8 / span / 1e6
    check(abs(summary["rate_mbps"] - want) <= want * 0.005,
          f"{size} B: summary {summary['rate_mbps']} Mb/s, frames give {want:.4f}")
    senders = summary["senders"]
    check(len(senders) == 1 and senders[0]["from"].startswith(f"[{TX6}]:") and
          senders[0]["lost_total"] == 0, f"senders {senders}")
    for iv in intervals:
        if iv["datagrams"] == 0:
            continue
        frames = iv["rate_mbps"] * iv["ms"] * 1000 / 8  # bytes of whole frames
        check(abs(frames - iv["datagrams"] * size) <= 1,
              f"{size} B: interval {iv['interval']}: {frames:.1f} frame bytes for "
              f"{iv['datagrams']} datagrams")


def loss_is_what_nftables_dropped(env):
    seen, drops = traffic.drop_every(env.lab, env.rx, 10)
    receiver = rx_start(env)
    sent = tx_run(env, 1518)
    _, summary = rx_lines(receiver)
    dropped, numbered = drops.read()[0], seen.read()[0]
    lost = summary["senders"][0]["lost_total"] if summary["senders"] else None
    note(f"every 10: tx {sent['datagrams']}, nft saw {numbered} dropped {dropped}, rx lost {lost}")
    check(numbered == sent["datagrams"] and dropped == -(-numbered // 10),
          f"nft saw {numbered} of {sent['datagrams']}, dropped {dropped}")
    # The rule drops the first datagram too, which the receiver cannot know was sent.
    check(lost == dropped - 1 and summary["datagrams"] == numbered - dropped,
          f"rx lost {lost}, counted {summary['datagrams']}; nft dropped {dropped} of {numbered}")


@variants(("gso", ["--gso"], []), ("gso-gro", ["--gso"], ["--gro"]),
          ("batch-gro", ["--batch", "32"], ["--gro", "--batch", "8"]))
def fast_paths_count_every_datagram(env, tx_mode, rx_mode):
    receiver = rx_start(env, rx_mode)
    sent = tx_run(env, 1518, extra=tx_mode)
    _, summary = rx_lines(receiver)
    note(f"tx {' '.join(tx_mode)}, rx {' '.join(rx_mode) or 'default'}: tx {sent['datagrams']}, "
         f"rx {summary['datagrams']}")
    traffic.counted_all(summary, sent["datagrams"])


def traffic_class_and_hop_limit(env):
    # --dscp goes into the traffic class, --ttl into the hop limit; rx --ip-fields reads both.
    receiver = rx_start(env, ["--ip-fields"])
    tx_run(env, 200, extra=["--dscp", "EF", "--ttl", "9"])
    _, summary = rx_lines(receiver)
    sender = summary["senders"][0] if len(summary["senders"]) == 1 else {}
    note(f"--dscp EF --ttl 9: rx saw dscp {sender.get('dscp')}, ttl {sender.get('ttl')}")
    check(sender.get("dscp") == [46] and sender.get("ecn") == [0] and sender.get("ttl") == [9],
          f"senders {summary['senders']}")


def search_at_the_smallest_frames(env):
    # Sizes below IPv6's smallest trial frame (84: room for the cookie) are searched as that.
    receiver = traffic.spawn(env.lab, env.rx, [env.args.cli, "rx", "--report", "--duration", "12"],
                             20)
    env.rx.wait_bound(traffic.PORT)
    p = traffic.spawn(env.lab, env.tx, [env.args.cli, "search", "--json", "--dest", RX6,
                                        "--sizes", "54,80", "--trial", "1.3", "--settle", "0",
                                        "--min", "100", "--max", "400", "--resolution", "150"],
                      20)
    rc = p.wait(20)
    receiver.kill()
    results = [json.loads(line) for _, line in p.lines]
    sizes = [o.get("size") for o in results if o.get("result")]
    note(f"search --sizes 54,80 over IPv6: exit {rc}, results at {sizes}")
    check(rc == 0 and sizes == [84], f"exit {rc}, results {sizes}, stderr {p.err[-3:]}")


def unreachable_port(env):
    # Nobody listens on the port: ICMPv6 says so, and tx tells once where and what.
    p = traffic.spawn(env.lab, env.tx, [env.args.cli, "tx", "--dest", RX6, "--port", "5009",
                                        "--rate", "100", "--duration", "0.5"], 10)
    check(p.wait(10) == 0, f"tx failed: {p.err[-3:]}")
    want = f"quillmere-cli: {RX6} port 5009: port unreachable (no receiver listening?)"
    check(p.err == [want], f"stderr {p.err}")


def both_families_on_one_receiver(env):
    receiver = rx_start(env)
    v6 = traffic.spawn(env.lab, env.tx, [env.args.cli, "tx", "--json", "--size", "200", "--rate",
                                         str(RATE), "--duration", str(SECONDS), "--dest", RX6],
                       20)
    v4 = tx_run(env, 200, dest=traffic.RX_ADDR)
    check(v6.wait(15) == 0, f"tx over IPv6 failed: {v6.err[-3:]}")
    six = json.loads(v6.lines[-1][1])
    _, summary = rx_lines(receiver)
    by_family = {s["from"].startswith("["): s for s in summary["senders"]}
    note(f"senders {[(s['from'], s['received']) for s in summary['senders']]}")
    check(len(summary["senders"]) == 2 and set(by_family) == {True, False},
          f"senders {summary['senders']}")
    check(by_family[False]["from"].startswith(traffic.TX_ADDR + ":") and
          by_family[False]["received"] == v4["datagrams"], f"IPv4 sender {by_family[False]}")
    check(by_family[True]["received"] == six["datagrams"], f"IPv6 sender {by_family[True]}")


def ping_either_family_to_one_reflector(env):
    # reflect without an address binds [::]:862 for both families; every packet comes back.
    reflector = traffic.spawn(env.lab, env.rx, [env.args.cli, "reflect", "--json", "--duration",
                                                "2.5"], 20)
    env.rx.wait_bound(862)
    sent = 0
    for dest in (RX6, traffic.RX_ADDR):
        p = traffic.spawn(env.lab, env.tx, [env.args.cli, "ping", "--dest", dest, "--rate", "200",
                                            "--duration", "0.5", "--json"], 20)
        check(p.wait(15) == 0, f"ping --dest {dest} failed: {p.err[-3:]}")
        summary = traffic.summary(p)
        note(f"ping --dest {dest}: {summary['received']} of {summary['sent']} back, rtt median "
             f"{summary['rtt_ms']['median']} ms")
        check(summary["sent"] >= 50 and summary["received"] == summary["sent"],
              f"ping --dest {dest}: {summary}")
        sent += summary["sent"]
    check(reflector.wait(15) == 0, f"reflect failed: {reflector.err[-3:]}")
    counts = traffic.summary(reflector)
    check(counts["reflected"] == sent and counts["refused"] == 0, f"reflector {counts}")


if __name__ == "__main__":
    quillmere_lab.skip_unless_possible("nft", "ethtool")
    quillmere_lab.main([counted_exactly_at_the_frame_size, loss_is_what_nftables_dropped,
                        fast_paths_count_every_datagram, traffic_class_and_hop_limit,
                        search_at_the_smallest_frames, unreachable_port,
                        both_families_on_one_receiver,
                        ping_either_family_to_one_reflector], setup)
