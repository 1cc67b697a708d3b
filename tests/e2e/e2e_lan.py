#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The path beyond IPv4 unicast to port 1500, between hosts of the test's own:
- through a router that remarks EF to CS1 (nftables) and decrements the TTL: the receiver sees
  DSCP 8 and TTL 63 where the sender's own link carries 46 and 64 (a capture there), every
  datagram counted as remarked; --ttl 5 arrives as 4; --port moves sender and receiver alike,
  and search's reports with them;
- a multicast group on a bridge with three receivers, IPv4 (IGMPv3) and IPv6 (MLDv2): the two
  joined (one on the interface named, one source-specific on its default route's) count every
  datagram, the third none; a group without a route is refused with the reason;
- --interface on a host with two links: the datagrams leave by the one named, an interface
  that is down or missing ends the run with the reason."""

import os
import signal
import time

import quillmere_lab
import traffic
from quillmere_lab import check, defer, note, variants

RATE, SECONDS = 200, 1.5
RX2 = traffic.ROUTED_RX
GROUP = "239.1.2.3"
GROUP6 = "ff15::1"
BRIDGED = [("mtx", "10.77.3.1"), ("m1", "10.77.3.2"), ("m2", "10.77.3.3"), ("m3", "10.77.3.4")]

REMARK = """
table inet qme {
  chain forward {
    type filter hook forward priority 0; policy accept;
    ip dscp ef ip dscp set cs1
  }
}
"""


def receive(lab, args, host, *options, port=traffic.PORT, seconds=SECONDS + 2):
    p = lab.spawn(host, [args.cli, "rx", "--json", "--duration", str(seconds)] + list(options),
                  seconds + 8)
    host.wait_bound(port)
    return p


def send(lab, args, host, dest, *options):
    p = lab.spawn(host, [args.cli, "tx", "--json", "--dest", dest, "--rate", str(RATE),
                         "--duration", str(SECONDS)] + list(options), SECONDS + 10)
    check(p.wait(SECONDS + 10) == 0, f"tx {' '.join(options)} failed: {p.err[-3:]}")
    return traffic.summary(p)["datagrams"]


def one_sender(proc):
    s = traffic.summary(proc)
    check(len(s["senders"]) == 1, f"not one sender: {s}")
    return s["senders"][0]


def routed(lab):
    tx, router, rx = traffic.routed(lab)
    lab.nft(router, REMARK)
    return tx, rx


def remarked_on_the_way(env):
    lab, args, tx, rx = env.lab, env.args, env.tx, env.rx
    pcap = os.path.join(lab.scratch(), "sender.pcap")
    cap = lab.capture(tx, "eth0", pcap, 30, bpf="udp dst port 1500")
    p = receive(lab, args, rx, "--expect-dscp", "EF")
    sent = send(lab, args, tx, RX2, "--dscp", "EF")
    check(p.wait(SECONDS + 10) == 0, f"rx failed: {p.err[-3:]}")
    s = one_sender(p)
    note(f"remarked: sent {sent} as EF, rx saw dscp {s['dscp']} ttl {s['ttl']}, "
          f"remarked {s['remarked']} of {s['received']}")
    check(s["received"] == sent and s["remarked"] == sent, f"remarked: {s} of {sent}")
    check(s["dscp"] == [8] and s["ecn"] == [0] and s["ttl"] == [63], f"fields: {s}")
    deadline = time.monotonic() + 5
    while len(quillmere_lab.read_pcap(pcap)) < sent and time.monotonic() < deadline:
        time.sleep(0.05)
    cap.stop()
    frames = quillmere_lab.read_pcap(pcap)
    marks = {(f.data[15] >> 2, f.data[22]) for f in frames}
    check(len(frames) == sent and marks == {(46, 64)},
          f"sender's link: {len(frames)} of {sent} frames, (dscp, ttl) {marks}")


def ttl_and_port(env):
    lab, args, tx, rx = env.lab, env.args, env.tx, env.rx
    p = receive(lab, args, rx, "--ip-fields", "--port", "5001", port=5001)
    sent = send(lab, args, tx, RX2, "--ttl", "5", "--port", "5001")
    check(p.wait(SECONDS + 10) == 0, f"rx failed: {p.err[-3:]}")
    s = one_sender(p)
    note(f"--ttl 5 --port 5001: rx on 5001 saw ttl {s['ttl']}, {s['received']} of {sent}")
    check(s["ttl"] == [4] and s["dscp"] == [0] and s["received"] == sent, f"ttl 5: {s}")
    check("remarked" not in s, f"remarked without --expect-dscp: {s}")


def search_on_another_port(env):
    # The reports come from the receiver's --port; search takes them only from there.
    rx = receive(env.lab, env.args, env.rx, "--report", "--port", "5001", port=5001, seconds=15)
    p = env.lab.spawn(env.tx, [env.args.cli, "search", "--json", "--dest", RX2, "--port", "5001",
                               "--trial", "2", "--settle", "0.1", "--min", "100", "--max",
                               "400", "--resolution", "100"], 20)
    rc = p.wait(25)
    rx.finish(5, signal.SIGTERM)
    results = [f for f in traffic.json_lines(p) if f.get("result")]
    note(f"search --port 5001: exit {rc}, {results}")
    check(rc == 0 and results and results[0]["throughput_fps"] >= 300, f"search: {rc} {p.err[-3:]}")


def bridge(lab):
    hub = lab.host("hub")
    hub.ip("link", "add", "br0", "type", "bridge", "mcast_snooping", "0")
    hosts = {}
    for role, addr in BRIDGED:
        h = lab.host(role)
        lab.link(hub, "p-" + role, None, h, "eth0", addr + "/24")
        hub.ip("link", "set", "p-" + role, "master", "br0")
        hosts[role] = h
    hub.ip("link", "set", "br0", "up")
    return hosts


# Neither a sender nor a receiver reaches a group without a route; each names the option that
# says which link.
NO_ROUTE = [
    (["tx", "--dest", GROUP], "Multicast Route Error: Network is unreachable (239.1.2.3:1500); "
     "no route leads to the group: name the link to send by with --interface IF"),
    (["rx", "--group", GROUP], "Join Group Error: No such device (239.1.2.3); no route leads to "
     "the group: name the link to join it on with --interface IF"),
]


def group_without_a_route(env):
    # No route leads to the group from a host with only its segment's: refused, with why and
    # what to do.
    for argv, why in NO_ROUTE:
        p = env.lab.spawn(env.bridged["mtx"], [env.args.cli, *argv, "--duration", "1"], 10)
        check(p.wait(10) == 1 and p.err == ["quillmere-cli: " + why],
              f"{argv[0]} without a route: {p.popen.returncode} {p.err}")


@variants(("ipv4", GROUP, BRIDGED[0][1]), ("ipv6", GROUP6, "fd77:3::1"))
def multicast(env, group, source):
    lab, args, hosts = env.lab, env.args, env.bridged
    if group == GROUP6:
        # IGMPv3's place taken by MLDv2: the bridged hosts get addresses of their own (nodad);
        # every IPv6 interface has its multicast route, so m2 needs no default route.
        for n, (role, _) in enumerate(BRIDGED, start=1):
            hosts[role].sysctl(**{"net.ipv6.conf.eth0.disable_ipv6": 0})
            hosts[role].ip("addr", "add", f"fd77:3::{n}/64", "dev", "eth0", "nodad")
    else:
        # m1 joins on the interface named, m2 on its default route's.
        hosts["m2"].ip("route", "add", "default", "dev", "eth0")
        defer(hosts["m2"].ip, "route", "del", "default", "dev", "eth0")
    receivers = [receive(lab, args, hosts["m1"], "--group", group, "--interface", "eth0",
                         "--ip-fields"),
                 receive(lab, args, hosts["m2"], "--group", group, "--source", source),
                 receive(lab, args, hosts["m3"])]
    sent = send(lab, args, hosts["mtx"], group, "--interface", "eth0")
    for p in receivers:
        check(p.wait(SECONDS + 10) == 0, f"rx failed: {p.err[-3:]}")
    got = [traffic.summary(p)["datagrams"] for p in receivers]
    note(f"multicast {group}: sent {sent}, joined {got[0]} and {got[1]} (source-specific), "
         f"not joined {got[2]}")
    check(got == [sent, sent, 0], f"multicast {group}: {got} of {sent}")
    sender = one_sender(receivers[0])
    named = f"[{source}]:" if group == GROUP6 else f"{source}:"
    check(sender["ttl"] == [1] and sender["from"].startswith(named),
          f"a group's datagrams leave with TTL (hop limit) 1 from {named}: {sender}")


def two_links(lab):
    tx, a = lab.pair("10.77.4.1", "10.77.4.2", "itx", "ia")
    b = lab.host("ib")
    lab.link(tx, "eth1", "10.77.5.1/24", b, "eth0", "10.77.5.2/24")
    # Told to leave by eth1, a datagram to a's address is sent to b's link address there.
    lab.neighbour(tx, "eth1", "10.77.4.2", b, "eth0")
    return tx


def leaves_by_the_interface_named(env):
    lab, args, tx = env.lab, env.args, env.itx
    before = {i: tx.link_counters(i)["tx_packets"] for i in ("eth0", "eth1")}
    sent = send(lab, args, tx, "10.77.4.2", "--interface", "eth1")
    moved = {i: tx.link_counters(i)["tx_packets"] - before[i] for i in before}
    note(f"--interface eth1: sent {sent}, eth0 carried {moved['eth0']}, eth1 {moved['eth1']}")
    check(moved == {"eth0": 0, "eth1": sent}, f"--interface eth1: {moved} of {sent}")


@variants(("down", "eth1", True, "quillmere-cli: Interface Error: eth1 is down"),
          ("missing", "qa9", False, "quillmere-cli: Interface Error: qa9: no such interface"))
def interface_refused(env, iface, down, why):
    if down:
        env.itx.ip("link", "set", iface, "down")
        defer(env.itx.ip, "link", "set", iface, "up")
    for mode in (["tx", "--dest", "10.77.4.2"], ["rx"]):
        p = env.lab.spawn(env.itx, [env.args.cli] + mode + ["--interface", iface, "--duration",
                                                            "1"], 10)
        check(p.wait(10) == 1 and p.err == [why], f"{mode[0]} --interface {iface}: {p.err}")


def setup(lab):
    tx, rx = routed(lab)
    return traffic.Env(lab, traffic.options(), tx=tx, rx=rx, bridged=bridge(lab),
                       itx=two_links(lab))


if __name__ == "__main__":
    quillmere_lab.skip_unless_possible("nft", "dumpcap")
    quillmere_lab.main([remarked_on_the_way, ttl_and_port, search_on_another_port,
                        group_without_a_route, multicast,
                        leaves_by_the_interface_named, interface_refused], setup)
