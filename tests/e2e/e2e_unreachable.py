#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""What comes back from a destination reaches the user. A host without a receiver answers
with ICMP port unreachable: tx says so once, counts the errors per interval, its datagram
counts stay those its link sent, and its summary says that nobody received the run (not where
a receiver started during it). An address on the segment that nobody owns gives host
unreachable. A queueing discipline of the sending host that drops every datagram refuses
each send (ENOBUFS): tx says so once, counts them refused, and exits 1."""

import json

import quillmere_lab
from quillmere_lab.hosts import run
import traffic
from quillmere_lab import check, defer, note

NOBODY = "10.77.0.3"  # on the link's subnet, owned by no host


def tx_run(env, dest, seconds=1.2):
    p = traffic.spawn(env.lab, env.tx, [env.args.cli, "tx", "--rate", "1000", "--json",
                                        "--dest", dest, "--duration", str(seconds)], 10)
    code = p.wait(15)
    lines = [json.loads(line) for _, line in p.lines]
    check(lines and lines[0].get("start"), f"the first line is no start record: {lines[:1]}")
    return code, lines[1:], p.err


def a_link_that_goes_down_mid_run_refuses_its_sends(env):
    """--interface whose link goes down during the run: the run goes on to its end, the sends
    that the system refuses meanwhile are counted as refused and said once, and it exits 0
    (its figures are the outage's account); the man page says so."""
    p = traffic.spawn(env.lab, env.tx, [env.args.cli, "tx", "--rate", "1000", "--json",
                                        "--dest", traffic.RX_ADDR, "--interface", "eth0",
                                        "--duration", "2.5"], 10)
    p.wait_for('"interval":1', 5)
    env.tx.ip("link", "set", "eth0", "down")
    defer(env.tx.ip, "link", "set", "eth0", "up")
    code = p.wait(10)
    env.tx.ip("link", "set", "eth0", "up")
    summary = [json.loads(line) for _, line in p.lines][-1]
    note(f"link down: exit {code}, {summary.get('datagrams')} sent, "
         f"{summary.get('refused')} refused; {p.err}")
    check(code == 0 and summary.get("summary") and summary["refused"] >= 500 and
          summary["datagrams"] >= 500, f"exit {code}: {summary}")
    check(any(line.startswith("quillmere-cli: sends refused: Network is") for line in p.err),
          f"stderr {p.err}")


def no_receiver_is_port_unreachable(env):
    before = env.tx.link_counters("eth0")["tx_packets"]
    code, lines, err = tx_run(env, traffic.RX_ADDR)
    sent = env.tx.link_counters("eth0")["tx_packets"] - before
    summary = lines[-1]
    note(f"no receiver: {summary['datagrams']} sent, {summary['unreachable']} unreachable; {err}")
    check(code == 0, f"exit {code}")
    check(err == [f"quillmere-cli: {traffic.RX_ADDR} port 1500: port unreachable "
                  "(no receiver listening?)"], f"stderr {err}")
    check(summary["datagrams"] == sent and summary["refused"] == 0,
          f"tx counted {summary['datagrams']} (refused {summary['refused']}), its link sent {sent}")
    check(summary["datagrams"] >= 1000, f"only {summary['datagrams']} sent")
    check(sum(line["unreachable"] for line in lines[:-1]) == summary["unreachable"] > 0,
          f"unreachable {[line['unreachable'] for line in lines]}")
    check(summary["nobody_received"] is True, f"the summary does not say nobody received: {summary}")


def a_receiver_that_starts_stops_the_errors(env):
    # The errors stop once rx binds the port: the run was received after all.
    p = traffic.spawn(env.lab, env.tx, [env.args.cli, "tx", "--rate", "1000", "--dest",
                                        traffic.RX_ADDR, "--duration", "5"], 12)
    p.wait_for("Mb/s", 5)
    rx = traffic.spawn(env.lab, env.rx, [env.args.cli, "rx", "--duration", "6"], 12)
    env.rx.wait_bound(traffic.PORT)
    check(p.wait(12) == 0, f"tx failed: {p.err}")
    summary = p.lines[-1][1]
    note(f"a receiver from about 1 s: {summary}")
    check("unreachable" in summary and "nobody received" not in summary, f"summary {summary}")
    rx.stop()


def nobody_there_is_host_unreachable(env):
    # Neighbour resolution that gives up after one try of 100 ms.
    env.tx.sysctl(**{"net.ipv4.neigh.eth0.mcast_solicit": 1,
                     "net.ipv4.neigh.eth0.retrans_time_ms": 100})
    defer(env.tx.sysctl, **{"net.ipv4.neigh.eth0.mcast_solicit": 3,
                            "net.ipv4.neigh.eth0.retrans_time_ms": 1000})
    code, lines, err = tx_run(env, NOBODY)
    note(f"nobody there: {lines[-1]['unreachable']} unreachable; {err}")
    check(code == 0, f"exit {code}")
    check(err == [f"quillmere-cli: {NOBODY} port 1500: host unreachable"], f"stderr {err}")
    check(lines[-1]["nobody_received"] is False, f"host unreachable said nobody: {lines[-1]}")


def a_full_queue_refuses_every_send(env):
    run(env.tx.exec_argv(["tc", "qdisc", "add", "dev", "eth0", "root", "pfifo", "limit", "0"]))
    defer(run, env.tx.exec_argv(["tc", "qdisc", "del", "dev", "eth0", "root"]))
    code, lines, err = tx_run(env, traffic.RX_ADDR, 0.5)
    summary = lines[-1]
    note(f"a full queue: {summary['datagrams']} sent, {summary['refused']} refused; {err}")
    check(code == 1, f"exit {code}")
    check(summary["datagrams"] == 0 and summary["refused"] >= 400,
          f"{summary['datagrams']} sent, {summary['refused']} refused")
    check(err == ["quillmere-cli: sends refused: No buffer space available (this host's "
                  "queueing discipline dropped them)",
                  "quillmere-cli: the system refused every send"], f"stderr {err}")


if __name__ == "__main__":
    quillmere_lab.skip_unless_possible("tc")
    # The link that goes down last: its link's coming up again resolves the neighbour anew,
    # which the others' counts of what the link sent would take for a datagram.
    quillmere_lab.main([no_receiver_is_port_unreachable, a_receiver_that_starts_stops_the_errors,
                        nobody_there_is_host_unreachable, a_full_queue_refuses_every_send,
                        a_link_that_goes_down_mid_run_refuses_its_sends], traffic.paired())
