#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Broadcast on a bridge: tx with an empty destination (255.255.255.255) reaches receivers on
any local address in two other hosts, and nothing leaves the test's own hosts."""

import json

import quillmere_lab
import traffic
from quillmere_lab import check, note, variants
from traffic import MOVED, agree

SECONDS = 4
SIZE, RATE = 1518, 1000
HOSTS = [  # role, address, the receiver's --local (None: left out, empty)
    ("tx", "10.77.1.1", None),
    ("r1", "10.77.1.2", None),
    ("r2", "10.77.1.3", "0.0.0.0"),
]

# Counts what reaches a receiving host addressed to the limited broadcast address.
BROADCAST_SEEN = """
table inet qme {
  counter bcast {}
  chain input {
    type filter hook input priority 0; policy accept;
    ip daddr 255.255.255.255 udp dport 1500 counter name "bcast"
  }
}
"""


def bridge(lab):
    """A hub host holding only a bridge, and each host of HOSTS on one of its ports."""
    hub = lab.host("hub")
    # Without snooping the bridge sends no IGMP of its own: only test frames cross it.
    hub.ip("link", "add", "br0", "type", "bridge", "mcast_snooping", "0")
    hosts = {}
    for role, addr, _ in HOSTS:
        h = lab.host(role)
        lab.link(hub, "p-" + role, None, h, "eth0", addr + "/24")
        hub.ip("link", "set", "p-" + role, "master", "br0")
        hosts[role] = h
    hub.ip("link", "set", "br0", "up")
    # The limited broadcast address needs a route; this host's only link is the bridge.
    hosts["tx"].ip("route", "add", "255.255.255.255/32", "dev", "eth0")
    return hub, hosts


def check_closed(lab):
    """Every link of every host of the test ends in another host of the test."""
    ours = {h.name for h in lab.hosts}
    for h in lab.hosts:
        peers = {n["nsid"]: n.get("name") for n in json.loads(
            h.ip("-j", "netns", "list-id") or "[]")}
        for link in json.loads(h.ip("-d", "-j", "link", "show")):
            kind = link.get("linkinfo", {}).get("info_kind")
            if link["ifname"] == "lo" or kind == "bridge":
                continue
            check(kind == "veth" and peers.get(link.get("link_netnsid")) in ours,
                  f"{h.name}: {link['ifname']} ({kind}) leads out of the test's hosts")


def setup(lab):
    args = traffic.options()
    hub, hosts = bridge(lab)
    # Before anything is sent: a link out of the test's hosts bails out here.
    check_closed(lab)
    for role, _, _ in HOSTS[1:]:
        lab.nft(hosts[role], BROADCAST_SEEN)
    return traffic.Env(lab, args, hub=hub, hosts=hosts, run=None)


def broadcast(env):
    counters = lambda role: (lambda: env.hosts[role].link_counters("eth0"))
    receivers = [traffic.Receiver(env.lab, env.args.cli, env.hosts[role],
                                  traffic.listening(SECONDS), local=local, sample=counters(role))
                 for role, _, local in HOSTS[1:]]
    run = traffic.Run(env.lab, env.args.cli, env.hosts["tx"], receivers, SIZE, RATE, SECONDS,
                      dest=None, tx_sample=counters("tx")).wait()
    env.sent = run.tx.after["tx_packets"] - run.tx.before["tx_packets"]
    check(env.sent >= (SECONDS - 0.5) * RATE, f"tx put only {env.sent} frames on the bridge")
    env.run = run


@variants(*((role, k, local) for k, (role, _, local) in enumerate(HOSTS[1:])))
def receiver(env, k, local):
    check(env.run, "no broadcast run to look at")
    role, r, sent = HOSTS[k + 1][0], env.run.receivers[k], env.sent
    check(len(r.full) >= SECONDS - 2, f"{role}: only {len(r.full)} full intervals")
    target = SIZE * RATE * 8 / 1e6
    for _, iv in r.full:
        note(f"{role} (local {local!r}): interval {iv.f['interval']}: "
             f"rx {iv.rate:.4f} Mb/s, loss {iv.f['loss_pct']:.2f} %")
        # Three busy workers may share two processors here: a late pass of tx shifts
        # datagrams across an interval end; the counts below are exact.
        check(agree(iv.rate, target, MOVED), f"{role}: {iv.rate} Mb/s, sent {target}")
        check(iv.f["loss_pct"] == 0.0, f"{role}: loss {iv.f['loss_pct']} %")
    got = r.after["rx_packets"] - r.before["rx_packets"]
    check(got == sent, f"{role}: {got} frames arrived of {sent}")
    bcast = env.lab.counter(env.hosts[role], "qme", "bcast").read()[0]
    check(bcast == sent, f"{role}: {bcast} of {sent} datagrams came to 255.255.255.255")


def hub_passes_every_frame(env):
    # The hub passed every frame tx ever sent to both receivers' ports, and no others.
    check(env.run, "no broadcast run to look at")
    for role, _, _ in HOSTS[1:]:
        out = env.hub.link_counters("p-" + role)["tx_packets"]
        check(out == env.run.tx.after["tx_packets"],
              f"hub sent {out} frames to {role}, tx sent {env.run.tx.after['tx_packets']}")


def links_stay_inside(env):
    check_closed(env.lab)


if __name__ == "__main__":
    quillmere_lab.skip_unless_possible()
    quillmere_lab.main([broadcast, receiver, hub_passes_every_frame, links_stay_inside], setup)
