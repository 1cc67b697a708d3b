#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""quillmere-cli agent on the far host, listening on [::] for both families: runs in both
directions started from one host with both ends' figures, over IPv4 and over IPv6 (the control
connection and the test traffic), and every way a client can fail (wrong key, no key, busy, beyond the limits,
garbage, gone, stopped) refused or closed on both sides while the agent goes on serving."""

import json
import os
import signal
import socket
import subprocess
import time

import quillmere_lab
import traffic
from quillmere_lab import check, defer, note, variants

AGENT = traffic.RX_ADDR
PORT = 1501
# The agent listens on [::] and so takes both families; over IPv6 the control connection and
# both directions of the test traffic go between these.
TX6, RX6 = "fd77::1", "fd77::2"
RATE, SECONDS = 2000, 2


def cli(env, *args):
    return [env.args.cli, *args]


def client(env, *args, limit=20, agent=AGENT):
    """A quillmere-cli run with --agent on the client's host; its output once it has ended."""
    proc = traffic.spawn(env.lab, env.tx, cli(env, *args, "--agent", agent, "--key-file", env.key),
                         limit)
    return proc, proc.wait(limit)


def sending(env, seconds):
    """tx --agent at 100 frames/s, once the agent's figures have begun to come back."""
    proc = traffic.spawn(env.lab, env.tx, cli(env, "tx", "--rate", "100", "--duration",
                                              str(seconds), "--agent", AGENT, "--key-file",
                                              env.key), seconds + 10)
    proc.wait_for("peer rx", 5)
    return proc


def json_lines(proc):
    return [json.loads(line) for _, line in proc.lines]


def agent_log(env):
    return env.agent.err_text()


def runs_ended(env):
    return agent_log(env).count(": ended, exit")


def agent_cpu_seconds(env):
    with open(f"/proc/{env.agent.pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


# The agent's address as a client gives it: IPv4, IPv6 alone, and IPv6 with the port.
OVER_IPV4 = ("ipv4", AGENT, traffic.TX_ADDR)
OVER_IPV6 = ("ipv6", RX6, TX6)
OVER_IPV6_PORT = ("ipv6-port", f"[{RX6}]:{PORT}", TX6)


@variants(OVER_IPV4, OVER_IPV6, OVER_IPV6_PORT)
def forward(env, agent=AGENT, us=traffic.TX_ADDR):
    proc, rc = client(env, "tx", "--rate", str(RATE), "--duration", str(SECONDS), "--json",
                      agent=agent)
    check(rc == 0, f"tx --agent exit {rc}: {proc.err_text()}")
    lines = json_lines(proc)
    check(lines[0].get("mode") == "peer" and lines[0]["clocks"]["round_trip_ms"] >= 0,
          f"no clock comparison first: {lines[0]}")
    intervals = [o for o in lines[1:] if "interval" in o]
    check(intervals and all(o.get("peer") for o in intervals[:-1]),
          f"an interval without the agent's figures: {intervals}")
    summary = lines[-1]
    peer = summary.get("peer") or {}
    received = sum(s["received"] for s in peer.get("senders", []))
    check(summary.get("summary") and received == summary["datagrams"],
          f"the agent received {received} of {summary.get('datagrams')} sent")
    check(all(s["lost_total"] == 0 for s in peer["senders"]), f"loss on a clean link: {peer}")
    # The agent's log names the client at the address it came from, of its family.
    check(f"{us}]:" in agent_log(env) if ":" in us else f"{us}:" in agent_log(env),
          f"the agent did not log a client at {us}: {agent_log(env)[-300:]}")


# The path options of the client's run reach the agent's end: the port both ways, and in both
# directions of --bidir the marking and TTL that the sender sets, checked by the receiver.
ON_PORT = ("port", ["--port", "5002"])
MARKED = ("port-dscp-ttl", ["--port", "5002", "--dscp", "EF", "--ttl", "9"])


@variants(("plain", [], AGENT), ON_PORT, ("ipv6", [], RX6))
def reverse(env, path, agent=AGENT):
    proc, rc = client(env, "rx", "--rate", str(RATE), "--duration", str(SECONDS), "--json", *path,
                      agent=agent)
    check(rc == 0, f"rx --agent exit {rc}: {proc.err_text()}")
    summary = json_lines(proc)[-1]
    sent = (summary.get("peer") or {}).get("datagrams")
    note("reverse: the agent sent", sent, "we received", summary.get("datagrams"))
    check(sent and summary["datagrams"] == sent and
          all(s["lost_total"] == 0 for s in summary["senders"]),
          f"we received {summary.get('datagrams')} of the {sent} the agent sent")


@variants(("plain", []), MARKED)
def bidir(env, path):
    proc, rc = client(env, "tx", "--rate", str(RATE), "--duration", str(SECONDS), "--bidir",
                      "--json", *path)
    check(rc == 0, f"tx --agent --bidir exit {rc}: {proc.err_text()}")
    summaries = {o.get("direction"): o for o in json_lines(proc) if o.get("summary")}
    check(set(summaries) == {"forward", "reverse"}, f"summaries: {list(summaries)}")
    fwd, rev = summaries["forward"], summaries["reverse"]
    received = sum(s["received"] for s in fwd["peer"]["senders"])
    check(received == fwd["datagrams"], f"forward: {received} of {fwd['datagrams']} arrived")
    check(rev["datagrams"] == rev["peer"]["datagrams"],
          f"reverse: {rev['datagrams']} of {rev['peer']['datagrams']} arrived")
    # Each direction its own stream, numbered from 1: nothing lost, late or doubled.
    for s in fwd["peer"]["senders"] + rev["senders"]:
        check(s["lost_total"] == s["late"] == s["duplicates"] == 0, f"a stream's counts: {s}")
        if path:
            check(s.get("dscp") == [46] and s.get("ttl") == [9] and s.get("remarked") == 0,
                  f"a stream's marking: {s}")


def wrong_key(env):
    other = os.path.join(env.lab.scratch(), "other.key")
    subprocess.run(cli(env, "agent", "--new-key", other), check=True, capture_output=True)
    proc = traffic.spawn(env.lab, env.tx, cli(env, "tx", "--rate", "10", "--duration", "1",
                                              "--agent", AGENT, "--key-file", other), 10)
    check(proc.wait(10) == 1 and "the agent refused: wrong key" in proc.err_text(),
          f"a wrong key: {proc.err_text()}")
    proc = traffic.spawn(env.lab, env.tx, cli(env, "tx", "--rate", "10", "--duration", "1",
                                              "--agent", AGENT), 10)
    check(proc.wait(10) == 1 and "wrong key" in proc.err_text(), f"no key: {proc.err_text()}")
    check("wrong key" in agent_log(env), "the agent did not log the wrong key")


def no_key_off_loopback(env):
    argv = cli(env, "agent", "--listen", f"{AGENT}:{PORT + 1}")
    proc = traffic.spawn(env.lab, env.rx, argv, 10)
    check(proc.wait(10) == 1 and "needs --key-file" in proc.err_text(),
          f"an agent without a key on {AGENT}: {proc.err_text()}")
    loop = traffic.spawn(env.lab, env.rx, cli(env, "agent", "--listen", f"127.0.0.1:{PORT + 1}"), 10)
    env.rx.wait_bound(PORT + 1, "tcp")
    check(loop.alive(), "an agent without a key on loopback did not start")


def busy_and_beyond_the_limits(env):
    first = sending(env, 3)
    second, rc = client(env, "tx", "--rate", "100", "--duration", "1")
    check(rc == 1 and "busy" in second.err_text(), f"a second client: {second.err_text()}")
    check(first.wait(10) == 0, f"the first client: {first.err_text()}")
    fast, rc = client(env, "rx", "--rate", "2000000", "--duration", "1")
    check(rc == 1 and "beyond this agent's limit of 1000000 fps" in fast.err_text(),
          f"a rate beyond the limit: {fast.err_text()}")


def garbage_then_served(env):
    for junk in (b"GET /metrics HTTP/1.1\r\n\r\n", os.urandom(40000), b""):
        with env.tx.enter():
            s = socket.create_connection((AGENT, PORT), timeout=5)
        s.sendall(junk)
        s.settimeout(8)
        greeting = s.recv(4096)
        try:
            while s.recv(4096):
                pass
        except ConnectionResetError:
            pass
        s.close()
        check(greeting.startswith(b'{"agent":"quillmere"'), f"no greeting: {greeting[:80]}")
    forward(env)


def client_gone(env):
    """A client killed mid-run: the agent's worker ends within an interval, not at its end."""
    proc = sending(env, 30)
    ended = runs_ended(env)
    os.killpg(os.getpgid(proc.pid), signal.SIGKILL)
    killed = time.monotonic()
    quillmere_lab.wait_until(lambda: runs_ended(env) > ended, 3,
                             "the agent's worker ending after its client was killed")
    note(f"worker ended {time.monotonic() - killed:.2f} s after its client was killed")


# The client's host falls silent on the control connection, as a host that lost power would.
SILENT = """
table inet qme_silent {
  chain input { type filter hook input priority 0; policy accept; tcp sport 1501 drop; }
  chain output { type filter hook output priority 0; policy accept; tcp dport 1501 drop; }
}
"""


def half_open(env):
    """A control connection whose client vanished without a word: the worker ends within
    seconds (the agent's sends time out), not at the end of its run."""
    proc = sending(env, 30)
    ended = runs_ended(env)
    env.lab.nft(env.tx, SILENT)
    defer(subprocess.run, env.tx.exec_argv(["nft", "delete", "table", "inet", "qme_silent"]))
    silent = time.monotonic()
    quillmere_lab.wait_until(lambda: runs_ended(env) > ended, 15,
                             "the agent's worker ending after its client fell silent")
    note(f"worker ended {time.monotonic() - silent:.2f} s after its client fell silent")


def stopped_client(env):
    """A client that stops reading holds nothing up: the agent's run ends on time."""
    proc = sending(env, 1)
    ended = runs_ended(env)
    os.killpg(os.getpgid(proc.pid), signal.SIGSTOP)
    defer(lambda: os.killpg(os.getpgid(proc.pid), signal.SIGCONT))
    quillmere_lab.wait_until(lambda: runs_ended(env) > ended, 16,
                             "the agent's run ending while its client is stopped")


def key_guessing(env):
    """100 connections with wrong keys in 10 s: no worker, little CPU, a real client served."""
    other = os.path.join(env.lab.scratch(), "guess.key")
    subprocess.run(cli(env, "agent", "--new-key", other), check=True, capture_output=True)
    before, started = agent_cpu_seconds(env), time.monotonic()
    guesses = [traffic.spawn(env.lab, env.tx, cli(env, "tx", "--rate", "10", "--duration", "1",
                                                  "--agent", AGENT, "--key-file", other), 20)
               for _ in range(100)]
    real, rc = client(env, "tx", "--rate", "100", "--duration", "1")
    refused = sum(g.wait(20) == 1 for g in guesses)
    spent = agent_cpu_seconds(env) - before
    elapsed = max(time.monotonic() - started, 1.0)
    note(f"agent CPU {100 * spent / elapsed:.2f} % over {elapsed:.1f} s of guesses")
    check(rc == 0, f"the right key was not served meanwhile: {real.err_text()}")
    check(refused == 100, f"only {refused} of 100 wrong keys refused")
    check(spent / elapsed < 0.05, f"the agent took {100 * spent / elapsed:.1f} % of a core")


def setup(lab):
    env = traffic.paired()(lab)
    env.key = os.path.join(lab.scratch(), "agent.key")
    subprocess.run([env.args.cli, "agent", "--new-key", env.key], check=True, capture_output=True)
    for host, mine, peer, other in ((env.tx, TX6, RX6, env.rx), (env.rx, RX6, TX6, env.tx)):
        host.sysctl(**{"net.ipv6.conf.eth0.disable_ipv6": 0})
        host.ip("addr", "add", mine + "/64", "dev", "eth0", "nodad")
        lab.neighbour(host, "eth0", peer, other, "eth0")
    env.agent = lab.spawn(env.rx, [env.args.cli, "agent", "--listen", f"[::]:{PORT}",
                                   "--key-file", env.key, "--max-duration", "40"], 170)
    env.rx.wait_bound(PORT, "tcp")
    return env


if __name__ == "__main__":
    quillmere_lab.main([forward, reverse, bidir, wrong_key, no_key_off_loopback,
                        busy_and_beyond_the_limits, garbage_then_served, client_gone,
                        half_open, stopped_client, key_guessing], setup)
