#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""quillmere-cli agent on the far host, listening on [::] for both families: runs in both
directions started from one host with both ends' figures, over IPv4 and over IPv6 (the control
connection and the test traffic), and every way a client can fail (wrong key, no key, busy,
beyond the limits, garbage, gone, stopped) refused or closed on both sides while the agent goes
on serving; a relay that rewrites the control connection's lines caught on both sides, and a
keyed client served beside an attacker that holds idle connections."""

import json
import os
import selectors
import signal
import socket
import subprocess
import threading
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
    ends = {"sent": summary["datagrams"], "received": received, "lost": 0, "loss_pct": 0}
    check(summary.get("both_ends") == ends == peer.get("both_ends"),
          f"both ends: {summary.get('both_ends')}, the peer's {peer.get('both_ends')}")
    # The agent's log names the client at the address it came from, of its family.
    check(f"{us}]:" in agent_log(env) if ":" in us else f"{us}:" in agent_log(env),
          f"the agent did not log a client at {us}: {agent_log(env)[-300:]}")


# The rx host takes the first 500 test datagrams of 82 IP bytes (--size 100) and drops the rest.
TAIL_DROP = """
table inet qme_tail {
  chain input { type filter hook input priority 0; policy accept;
    udp dport 1500 quota over 41000 bytes drop; }
}
"""


def tail_loss(env):
    """The last datagrams of a run lost: the receiver alone cannot tell them from the end,
    both ends together count them, in both summaries."""
    env.lab.nft(env.rx, TAIL_DROP)
    defer(subprocess.run, env.rx.exec_argv(["nft", "delete", "table", "inet", "qme_tail"]))
    proc, rc = client(env, "tx", "--rate", "1000", "--duration", "1", "--size", "100", "--json")
    check(rc == 0, f"tx --agent exit {rc}: {proc.err_text()}")
    summary = json_lines(proc)[-1]
    ends = summary.get("both_ends") or {}
    received = sum(s["received"] for s in summary["peer"]["senders"])
    note("tail: sent", summary["datagrams"], "received", received, "both ends", ends)
    check(499 <= received <= 501 and ends.get("received") == received and
          ends.get("lost") == summary["datagrams"] - received >= 100 and
          abs(ends.get("loss_pct") - 100 * ends["lost"] / summary["datagrams"]) < 0.01 and
          summary["peer"].get("both_ends") == ends, f"both ends: {ends}")
    text, rc = client(env, "tx", "--rate", "100", "--duration", "1")
    check(rc == 0 and "--- both ends: sent " in text.text(), f"text: {text.text()}")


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
    ends = summary.get("both_ends") or {}
    check(ends.get("sent") == sent and ends.get("lost") == 0 and ends.get("loss_pct") == 0,
          f"reverse: both ends {ends}")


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
    for label, o in summaries.items():
        ends = o.get("both_ends") or {}
        check(ends.get("sent", 0) > 0 and ends.get("lost") == 0 and
              o["peer"].get("both_ends") == ends, f"{label}: both ends {ends}")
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
    check(proc.wait(10) == 1 and "none was given: name its key file with --key-file" in
          proc.err_text(), f"no key: {proc.err_text()}")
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
    # Refused before anything starts, with the option that makes the run fit the agent's limit.
    for rate in (["--rate", "2000000"], []):
        fast, rc = client(env, "rx", *rate, "--duration", "1")
        check(rc == 1 and "(its --max-rate)" in fast.err_text() and
              "give --rate 1..1000000" in fast.err_text() and not fast.lines,
              f"rx --agent {rate}: {fast.err_text()}")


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


RELAY_PORT = 1601


def relay(env, port, rewrite):
    """A host on the path without the key: it passes the control connection through, from the
    client's host's loopback to the agent, and hands each line to rewrite(direction, text)."""
    with env.tx.enter():
        listener = socket.create_server(("127.0.0.1", port))
    defer(listener.close)

    def pump(src, dst, direction):
        held = b""
        try:
            while chunk := src.recv(65536):
                held += chunk
                *lines, held = held.split(b"\n")
                for line in lines:
                    dst.sendall(rewrite(direction, line) + b"\n")
        except OSError:
            pass
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def serve():
        listener.settimeout(10)
        try:
            near, _ = listener.accept()
        except OSError:
            return
        with env.tx.enter():
            far = socket.create_connection((AGENT, PORT), timeout=5)
        far.settimeout(None)
        threading.Thread(target=pump, args=(far, near, "to client"), daemon=True).start()
        pump(near, far, "to agent")

    threading.Thread(target=serve, daemon=True).start()


def rewriting_relay(env):
    """The peer's figures rewritten on the way (lost 0 -> 777), then the request (a receiver
    turned into a sender): each session ends at the first changed line, with the reason on
    both sides."""
    for port, direction, old, new in (
            (RELAY_PORT, "to client", b'"lost":0', b'"lost":777'),
            (RELAY_PORT + 1, "to agent", b'"request":"rx"', b'"request":"tx"')):
        said = agent_log(env).count("failed its check")
        relay(env, port, lambda d, line: line.replace(old, new) if d == direction else line)
        proc = traffic.spawn(env.lab, env.tx, cli(env, "tx", "--rate", "100", "--duration", "2",
                                                  "--dest", AGENT, "--agent", f"127.0.0.1:{port}",
                                                  "--key-file", env.key), 20)
        rc = proc.wait(20)
        check(rc == 1 and "a line failed its check: the connection was changed on the way" in
              proc.err_text(), f"{direction}: exit {rc}: {proc.err_text()}")
        check("lost 777" not in proc.text(), f"{direction}: a rewritten figure printed")
        quillmere_lab.wait_until(lambda: agent_log(env).count("failed its check") > said, 5,
                                 f"the agent's log of the line changed {direction}")


class IdleHolder:
    """An attacker without the key on `sources` (addresses of the client's host): it holds
    `count` connections to the agent open and idle, and opens a new one as each is closed."""

    def __init__(self, env, sources, count):
        self.env, self.sources, self.count = env, sources, count
        self.opened = 0
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def open(self, selector, n):
        s = socket.socket()
        s.bind((self.sources[n % len(self.sources)], 0))
        s.setblocking(False)
        s.connect_ex((AGENT, PORT))
        selector.register(s, selectors.EVENT_READ, n)
        self.opened += 1

    def run(self):
        with self.env.tx.enter(), selectors.DefaultSelector() as selector:
            for n in range(self.count):
                self.open(selector, n)
            while not self.stop.is_set():
                for key, _ in selector.select(0.1):
                    try:
                        data = key.fileobj.recv(4096)
                    except OSError:
                        data = b""
                    if data and not data.endswith(b"\n"):
                        continue
                    if data.startswith(b'{"agent"'):
                        continue  # the greeting: hold the connection without a word
                    selector.unregister(key.fileobj)
                    key.fileobj.close()
                    self.open(selector, key.data)
            for key in list(selector.get_map().values()):
                key.fileobj.close()

    def close(self):
        self.stop.set()
        self.thread.join()


def idle_connections(env):
    """Keyed clients beside an attacker that holds 60 idle connections from five addresses of
    the client's host (more than the agent takes), each reopened as the agent closes it: the
    clients are served."""
    sources = [f"10.77.0.{n}" for n in range(11, 16)]
    for a in sources:
        env.tx.ip("addr", "add", f"{a}/24", "dev", "eth0")
    holder = IdleHolder(env, sources, 60)
    defer(holder.close)
    time.sleep(0.5)
    before, started = agent_cpu_seconds(env), time.monotonic()
    served = attempts = 0
    until = time.monotonic() + 8
    while time.monotonic() < until:
        proc = traffic.spawn(env.lab, env.tx, cli(env, "tx", "--rate", "100", "--duration",
                                                  "0.2", "--agent", AGENT, "--key-file",
                                                  env.key), 10)
        attempts += 1
        served += proc.wait(10) == 0
    holder.close()
    cpu = 100 * (agent_cpu_seconds(env) - before) / (time.monotonic() - started)
    note(f"keyed clients served {served} of {attempts} beside {holder.opened} idle connections "
         f"opened in 8 s; agent CPU {cpu:.1f} %")
    check(served == attempts, f"only {served} of {attempts} keyed clients served")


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
    quillmere_lab.main([forward, tail_loss, reverse, bidir, wrong_key, no_key_off_loopback,
                        busy_and_beyond_the_limits, garbage_then_served, client_gone,
                        half_open, stopped_client, key_guessing, rewriting_relay,
                        idle_connections], setup)
