# SPDX-License-Identifier: MIT
"""One measured run: quillmere-cli rx in one host, quillmere-cli tx in another, and the
kernel's counters read the moment each interval line arrives."""

import argparse
import json
import time

import quillmere_lab
from quillmere_lab import check, defer

OVERHEAD = 46  # bytes counted per frame on top of the payload
# How late a worker's pass may come on a loaded two-core machine. A paced transmitter catches
# up after a late pass, so the datagrams of that time fall into the next interval (of its own
# and of the receiver's); whole runs of intervals keep the rate.
LATE_S = 0.05
# The share by which two rates of one stream over different intervals of a second may differ
# (a receiver's and its sender's, or either and the set rate): 1 % and what a late pass moves.
MOVED = 0.01 + LATE_S
PORT = 1500
RX_ADDR = "10.77.0.2"
TX_ADDR = "10.77.0.1"


def options(*extra):
    """The command line every test takes: --cli PATH [--sanitized] plus extra (flag, kwargs)."""
    p = argparse.ArgumentParser()
    p.add_argument("--cli", required=True, help="the quillmere-cli executable")
    p.add_argument("--sanitized", action="store_true",
                   help="binaries built with sanitizers (slower: no demand on the fastest rate)")
    for flag, kw in extra:
        p.add_argument(flag, **kw)
    return p.parse_args()


class Env:
    """What a script's setup made, handed to each of its cases: the lab, the parsed options
    and the hosts by role (env.tx, env.rx, ...)."""

    def __init__(self, lab, args, **hosts):
        self.lab, self.args = lab, args
        self.__dict__.update(hosts)


# Two hosts with a router between them: the sender on one subnet, the receiver on another.
ROUTED_TX, ROUTER_TX, ROUTER_RX, ROUTED_RX = "10.77.1.1", "10.77.1.254", "10.77.2.254", "10.77.2.2"


def routed(lab, roles=("tx", "rt", "rx")):
    """Hosts tx and rx joined through a forwarding router (eth0 towards tx, eth1 towards rx),
    each with its default route through it; returns (tx, router, rx)."""
    tx, router, rx = (lab.host(r) for r in roles)
    lab.link(tx, "eth0", ROUTED_TX + "/24", router, "eth0", ROUTER_TX + "/24")
    lab.link(router, "eth1", ROUTER_RX + "/24", rx, "eth0", ROUTED_RX + "/24")
    router.sysctl(**{"net.ipv4.ip_forward": 1})
    tx.ip("route", "add", "default", "via", ROUTER_TX)
    rx.ip("route", "add", "default", "via", ROUTER_RX)
    return tx, router, rx


def json_lines(proc):
    """The JSON objects among a finished process's lines."""
    return [json.loads(l) for _, l in proc.lines if l.startswith("{")]


def summary(proc):
    """The last summary line of a finished quillmere-cli run."""
    found = [f for f in json_lines(proc) if f.get("summary")]
    check(found, f"no summary from {' '.join(proc.argv)}: {proc.err[-3:]}")
    return found[-1]


def paired(*extra):
    """A script's setup: options(*extra), and two hosts joined by one link as env.tx, env.rx."""
    def setup(lab):
        args = options(*extra)
        tx, rx = lab.pair(TX_ADDR, RX_ADDR)
        return Env(lab, args, tx=tx, rx=rx)
    return setup


def spawn(lab, host, argv, limit, **kw):
    """lab.spawn, the process ended with the case that started it."""
    proc = lab.spawn(host, argv, limit, **kw)
    defer(proc.kill)
    return proc


# A path that carries `rate` test datagrams a second and `burst` more at once, dropping the rest
# in the receiving host; the first two lines replace the rules of an earlier call.
SHAPER = """
table inet qme
delete table inet qme
table inet qme {{
  chain input {{
    type filter hook input priority 0; policy accept;
    udp dport 1500 limit rate over {rate}/second burst {burst} packets drop
  }}
}}
"""


def shaper(rate, burst):
    return SHAPER.format(rate=rate, burst=burst)


# Drops every n-th test datagram reaching the host and counts both; the first two lines
# replace the rules of an earlier call, so the numbering and the counters start afresh.
DROP_EVERY = """
table inet qme
delete table inet qme
table inet qme {{
  counter seen {{}}
  counter drops {{}}
  chain input {{
    type filter hook input priority 0; policy accept;
    udp dport 1500 counter name "seen" numgen inc mod {n} 0 counter name "drops" drop
  }}
}}
"""


def drop_every(lab, host, n):
    """Makes nftables in host drop the test datagrams it numbers 0, n, 2n, ..., until the case
    ends; returns the counters (seen, dropped)."""
    lab.nft(host, DROP_EVERY.format(n=n))
    defer(lab.nft, host, "table inet qme\ndelete table inet qme\n")
    return lab.counter(host, "qme", "seen"), lab.counter(host, "qme", "drops")


def counted_all(summary, sent):
    """Checks that an rx summary counted all `sent` datagrams, from one sender, none of them
    lost or twice."""
    check(summary["datagrams"] == sent, f"rx counted {summary['datagrams']} of {sent}")
    sender = summary["senders"][0] if len(summary["senders"]) == 1 else {}
    check(sender.get("received") == sent and sender.get("lost_total") == 0 and
          sender.get("duplicates") == 0, f"senders {summary['senders']}")


def listening(seconds):
    """How long a receiver started just before tx must run to see the whole of a tx run
    of `seconds`, its last full interval included."""
    return seconds + 1.6


class Interval:
    """One interval line with the harness's times: `end` when the line arrived, `start` that
    less the interval's own length, `sample` the counters read at arrival."""

    def __init__(self, t, fields, sample):
        self.end = t
        self.start = t - fields["ms"] / 1000.0
        self.f = fields
        self.sample = sample

    @property
    def rate(self):
        return self.f["rate_mbps"]

    def overlap(self, other):
        return max(0.0, min(self.end, other.end) - max(self.start, other.start))


def within(intervals, sending_from, sending_until):
    """(index, interval) of the receiver's intervals that lie wholly inside the time in which
    the sender sent, with 10 ms to spare for the delay of each line; never the first, which
    began with the receiver."""
    return [(k, iv) for k, iv in enumerate(intervals)
            if k > 0 and iv.start >= sending_from + 0.02 and iv.end <= sending_until - 0.01]


class Stream:
    """A quillmere-cli run whose interval lines are kept with sample() read at each."""

    def __init__(self, lab, host, argv, limit, mode, sample):
        self.mode = mode
        self._sample = sample or (lambda: None)
        self._raw = []
        self.before = self._sample()
        self.proc = spawn(lab, host, argv, limit,
                          on_line=lambda t, l: self._raw.append((t, l, self._sample())))

    def finish(self, limit):
        rc = self.proc.wait(limit)
        check(rc == 0, f"{self.mode} exited {rc}: {self.proc.err[-3:]}")
        self.after = self._sample()
        self.iv = []
        self.summary = None  # the run's last line
        self.started = None  # its first: the start record
        for t, line, sample in self._raw:
            try:
                fields = json.loads(line)
            except ValueError:
                fields = {}  # an infinite or undefined figure is no JSON number
            check(fields.get("mode") == self.mode, f"not a {self.mode} line: {line!r}")
            if fields.get("start"):
                check(self.started is None and not self.iv and self.summary is None,
                      f"a start record after the first line: {line!r}")
                self.started = fields
                continue
            check(self.started is not None, f"the first line is no start record: {line!r}")
            if fields.get("summary"):
                self.summary = fields
                continue
            self.iv.append(Interval(t, fields, sample))
        numbers = [iv.f["interval"] for iv in self.iv]
        check(numbers == list(range(1, len(numbers) + 1)),
              f"{self.mode} intervals not numbered 1, 2, ...: {numbers}")


class Receiver(Stream):
    """quillmere-cli rx in host, started at once; returns when its socket is bound."""

    def __init__(self, lab, cli, host, seconds, local=None, sample=None):
        argv = [cli, "rx", "--json", "--duration", str(seconds)]
        if local is not None:
            argv += ["--local", local]
        super().__init__(lab, host, argv, seconds + 10, "rx", sample)
        host.wait_bound(PORT)


class Run:
    """tx in tx_host, started once the receivers listen, for `seconds`; dest None sends to the
    limited broadcast address (--broadcast). After wait(), each receiver's `full`
    holds (index, interval) of its intervals that lie wholly inside tx's sending time."""

    def __init__(self, lab, cli, tx_host, receivers, size, rate, seconds, dest=RX_ADDR,
                 tx_sample=None):
        self.size, self.rate, self.seconds = size, rate, seconds
        self.receivers = receivers
        argv = [cli, "tx", "--json", "--size", str(size), "--rate", str(rate),
                "--duration", str(seconds)]
        argv += ["--dest", dest] if dest is not None else ["--broadcast"]
        self.tx_spawned = time.monotonic()
        self.tx = Stream(lab, tx_host, argv, seconds + 10, "tx", tx_sample)

    def wait(self):
        self.tx.finish(self.seconds + 15)
        check(self.tx.iv, f"tx printed no interval: {self.tx.proc.err[-3:]}")
        for r in self.receivers:
            r.finish(self.seconds + 15)
        # tx's first interval began with its run, when sending began (a little earlier, by
        # the print delay, which only narrows the window).
        for r in self.receivers:
            r.full = within(r.iv, self.tx.iv[0].start, self.tx_spawned + self.seconds)
        return self

    def partner(self, iv):
        """The tx interval that shares the most time with an rx interval."""
        return max(self.tx.iv, key=iv.overlap)

    def frame_mbps(self, packets, seconds):
        return packets * self.size * 8 / (seconds * 1e6)


def agree(a, b, share):
    """True when a and b differ by at most share (0.01 = 1 %) of b."""
    return abs(a - b) <= share * abs(b)
