"""One measured run: quillmere-cli rx in one host, quillmere-cli tx in another, and the
kernel's counters read the moment each interval line arrives."""

import argparse
import time

import netlab
from netlab import check

OVERHEAD = 46  # bytes counted per frame on top of the payload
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


def wait_bound(host, port=1500, limit=10):
    """Waits until a UDP socket in host holds port: the receiver's first interval has begun."""
    local = f":{port:04X}"
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if any(line.split()[1].endswith(local) for line in
               host.read_proc("net/udp").splitlines()[1:]):
            return
        time.sleep(0.002)
    raise netlab.CheckFailed(f"nothing bound port {port} in {host.name} within {limit} s")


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


class Run:
    """rx (started first, in rx_host) and tx (started once rx is bound); after wait() the
    intervals of both with the counters sampled at each. `full` holds the rx intervals that
    lie wholly inside the time in which tx was sending."""

    def __init__(self, lab, cli, tx_host, rx_host, size, rate, seconds, dest=RX_ADDR,
                 rx_local=None, rx_sample=None, tx_sample=None):
        self.size, self.rate, self.seconds = size, rate, seconds
        self._rx_sample = rx_sample or (lambda: None)
        self._tx_sample = tx_sample or (lambda: None)
        self._rx_raw, self._tx_raw = [], []
        self.rx_before, self.tx_before = self._rx_sample(), self._tx_sample()
        rx_argv = [cli, "rx", "--json", "--duration", str(seconds + 1.6)]
        if rx_local is not None:
            rx_argv += ["--local", rx_local]
        self.rx = lab.spawn(rx_host, rx_argv, seconds + 12,
                            on_line=lambda t, l: self._rx_raw.append((t, l, self._rx_sample())))
        wait_bound(rx_host)
        self.tx_spawned = time.monotonic()
        self.tx = lab.spawn(tx_host, [cli, "tx", "--json", "--size", str(size), "--rate",
                                      str(rate), "--dest", dest, "--duration", str(seconds)],
                            seconds + 10,
                            on_line=lambda t, l: self._tx_raw.append((t, l, self._tx_sample())))

    def wait(self):
        for name, p in (("tx", self.tx), ("rx", self.rx)):
            rc = p.wait(self.seconds + 15)
            check(rc == 0, f"{name} exited {rc}: {p.err[-3:]}")
        self.rx_after, self.tx_after = self._rx_sample(), self._tx_sample()
        self.rx_iv = self._intervals(self._rx_raw, "rx")
        self.tx_iv = self._intervals(self._tx_raw, "tx")
        check(self.tx_iv, f"tx printed no interval: {self.tx.err[-3:]}")
        # tx's first interval began with its run: that is when sending began (a little
        # earlier, by the print delay, which only makes the window below narrower).
        sending_from = self.tx_iv[0].start + 0.01
        sending_until = self.tx_spawned + self.seconds - 0.01
        self.full = [(k, iv) for k, iv in enumerate(self.rx_iv)
                     if k > 0 and iv.start - 0.01 >= sending_from and iv.end <= sending_until]
        return self

    @staticmethod
    def _intervals(raw, mode):
        import json
        out = []
        for t, line, sample in raw:
            fields = json.loads(line)
            check(fields.get("mode") == mode, f"not a {mode} line: {line!r}")
            out.append(Interval(t, fields, sample))
        check([iv.f["interval"] for iv in out] == list(range(1, len(out) + 1)),
              f"{mode} intervals not numbered 1, 2, ...: {[iv.f['interval'] for iv in out]}")
        return out

    def partner(self, iv):
        """The tx interval that shares the most time with an rx interval."""
        return max(self.tx_iv, key=iv.overlap)

    def frame_mbps(self, packets, seconds):
        return packets * self.size * 8 / (seconds * 1e6)


def agree(a, b, share):
    """True when a and b differ by at most share (0.01 = 1 %) of b."""
    return abs(a - b) <= share * abs(b)
