"""Hosts of the test's own for the end-to-end tests.

Network namespaces joined by veth links (or a bridge), nftables rules that drop on the path,
captures with tshark, and the kernel's own counters read from inside each namespace. Every
namespace and process made here is removed again on every way out: a normal return, a failed
check, SIGINT, SIGTERM or SIGHUP, and (through a watchdog that sees this process vanish) even
SIGKILL. Names carry this process's id, so parallel runs never meet.
"""

import ctypes
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77  # CTest's SKIP_RETURN_CODE for these tests
PREFIX = "qme-"
CLONE_NEWNET = 0x40000000

_libc = ctypes.CDLL(None, use_errno=True)


class CheckFailed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise CheckFailed(message)


def skip_unless_possible(*tools):
    """Exits with SKIP and one line saying why when this machine cannot make hosts."""
    path = os.environ.get("PATH", "") + ":/usr/sbin:/sbin"
    missing = [t for t in ("ip",) + tools if not shutil.which(t, path=path)]
    probe = f"{PREFIX}{os.getpid()}-probe"
    if os.geteuid() != 0:
        reason = "needs root to make network namespaces"
    elif missing:
        reason = "missing " + ", ".join(missing)
    elif subprocess.run(["ip", "netns", "add", probe], capture_output=True).returncode != 0:
        reason = "'ip netns add' does not work here"
    else:
        subprocess.run(["ip", "netns", "del", probe], capture_output=True)
        return
    print(f"SKIP: {os.path.basename(sys.argv[0])}: {reason}", flush=True)
    sys.exit(SKIP)


def _run(argv, **kw):
    try:
        return subprocess.run(argv, check=True, capture_output=True, text=True, **kw)
    except subprocess.CalledProcessError as e:
        raise CheckFailed(f"{' '.join(argv)}: {e.stderr.strip()}") from None


class Host:
    """One network namespace. Files under /proc that describe it are opened from inside it,
    so that later reads (seek to 0, read again) see its counters without a new process."""

    def __init__(self, name):
        self.name = name
        _run(["ip", "netns", "add", name])
        self._fd = os.open(f"/run/netns/{name}", os.O_RDONLY | os.O_CLOEXEC)
        self._files = {}

    def exec_argv(self, argv):
        return ["ip", "netns", "exec", self.name] + list(argv)

    def ip(self, *args):
        return _run(["ip", "-n", self.name] + list(args)).stdout

    def enter(self):
        return _Entered(self._fd)

    def read_proc(self, path):
        f = self._files.get(path)
        if f is None:
            with self.enter():
                f = open(f"/proc/thread-self/{path}", "rb", buffering=0)
            self._files[path] = f
        f.seek(0)
        return f.read().decode()

    def sysctl(self, **values):
        with self.enter():
            for key, value in values.items():
                with open("/proc/sys/" + key.replace(".", "/"), "w") as f:
                    f.write(str(value))

    def link_counters(self, ifname):
        """The kernel's counters of one interface: rx/tx packets, bytes, drops."""
        for line in self.read_proc("net/dev").splitlines():
            name, sep, rest = line.partition(":")
            if sep and name.strip() == ifname:
                v = [int(x) for x in rest.split()]
                return {"rx_bytes": v[0], "rx_packets": v[1], "rx_drop": v[3],
                        "tx_bytes": v[8], "tx_packets": v[9], "tx_drop": v[11]}
        raise CheckFailed(f"{self.name} has no interface {ifname}")

    def udp_counters(self):
        """The Udp line of /proc/net/snmp: InDatagrams, RcvbufErrors, ..."""
        lines = [l.split() for l in self.read_proc("net/snmp").splitlines() if l.startswith("Udp:")]
        return dict(zip(lines[0][1:], (int(x) for x in lines[1][1:])))

    def mac(self, ifname):
        return json.loads(self.ip("-j", "link", "show", ifname))[0]["address"]

    def close(self):
        for f in self._files.values():
            f.close()
        self._files.clear()
        os.close(self._fd)


class _Entered:
    """Moves the calling thread into a namespace for the length of a with-block. Start no
    process inside it: a child would be born in that namespace."""

    def __init__(self, fd):
        self._fd = fd

    def __enter__(self):
        self._home = os.open("/proc/thread-self/ns/net", os.O_RDONLY | os.O_CLOEXEC)
        if _libc.setns(self._fd, CLONE_NEWNET) != 0:
            os.close(self._home)
            raise OSError(ctypes.get_errno(), "setns")

    def __exit__(self, *exc):
        if _libc.setns(self._home, CLONE_NEWNET) != 0:
            raise OSError(ctypes.get_errno(), "setns back")
        os.close(self._home)


class Proc:
    """A bounded process. Each line of its stdout is kept with the monotonic time at which it
    arrived; on_line(t, line) runs at once in the reader thread, e.g. to read a counter."""

    def __init__(self, argv, on_line=None):
        self.argv = argv
        self.started = time.monotonic()
        self.popen = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, text=True, start_new_session=True)
        self.lines = []
        self.err = []
        self._on_line = on_line
        self._threads = [threading.Thread(target=self._read_out, daemon=True),
                         threading.Thread(target=self._read_err, daemon=True)]
        for t in self._threads:
            t.start()

    def _read_out(self):
        for line in self.popen.stdout:
            t = time.monotonic()
            self.lines.append((t, line.rstrip("\n")))
            if self._on_line:
                self._on_line(t, line)

    def _read_err(self):
        for line in self.popen.stderr:
            self.err.append(line.rstrip("\n"))

    def wait(self, limit):
        """Waits for the end; returns the exit code. A process still running after limit
        seconds is killed and fails the check."""
        try:
            rc = self.popen.wait(limit)
        except subprocess.TimeoutExpired:
            self.kill()
            raise CheckFailed(f"still running after {limit} s: {' '.join(self.argv)}")
        for t in self._threads:
            t.join(5)
        self.ended = time.monotonic()
        return rc

    def wait_for(self, text, limit, stderr=False):
        """Waits until a line of stdout (or stderr) holds text."""
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            lines = self.err if stderr else [l for _, l in self.lines]
            if any(text in l for l in lines):
                return
            if self.popen.poll() is not None:
                break
            time.sleep(0.02)
        raise CheckFailed(f"no '{text}' from {' '.join(self.argv)}: {self.err[-3:]}")

    def stop(self, limit=10):
        """Asks the process alone to end (a capture then writes its file out) and waits."""
        if self.popen.poll() is None:
            self.popen.send_signal(signal.SIGTERM)
        return self.wait(limit)

    def kill(self):
        if self.popen.poll() is None:
            try:
                os.killpg(self.popen.pid, signal.SIGTERM)
                self.popen.wait(3)
            except (ProcessLookupError, subprocess.TimeoutExpired):
                try:
                    os.killpg(self.popen.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                self.popen.wait()


class NftCounter:
    """Reads one named nftables counter over netlink, from a socket made inside the host:
    a read costs microseconds, so it can follow an interval's end closely."""

    NFT_MSG_GETOBJ = (10 << 8) | 19  # NFNL_SUBSYS_NFTABLES, NFT_MSG_GETOBJ
    NFPROTO_INET = 1

    def __init__(self, host, table, name):
        with host.enter():
            self._sock = socket.socket(socket.AF_NETLINK, socket.SOCK_RAW | socket.SOCK_CLOEXEC,
                                       12)  # NETLINK_NETFILTER
        self._sock.bind((0, 0))
        self._sock.settimeout(2)
        self._request = self._build(table, name)

    @staticmethod
    def _attr(kind, data):
        raw = struct.pack("=HH", 4 + len(data), kind) + data
        return raw + b"\0" * (-len(raw) % 4)

    def _build(self, table, name):
        body = struct.pack("=BBH", self.NFPROTO_INET, 0, 0)
        body += self._attr(1, table.encode() + b"\0")  # NFTA_OBJ_TABLE
        body += self._attr(2, name.encode() + b"\0")  # NFTA_OBJ_NAME
        body += self._attr(3, struct.pack(">I", 1))  # NFTA_OBJ_TYPE: NFT_OBJECT_COUNTER
        return struct.pack("=IHHII", 16 + len(body), self.NFT_MSG_GETOBJ, 1, 1, 0) + body

    @staticmethod
    def _attrs(data):
        at = 0
        while at + 4 <= len(data):
            size, kind = struct.unpack_from("=HH", data, at)
            yield kind & 0x3FFF, data[at + 4:at + size]
            at += (size + 3) & ~3

    def read(self):
        """(packets, bytes) counted so far."""
        self._sock.send(self._request)
        reply = self._sock.recv(65536)
        size, kind = struct.unpack_from("=IH", reply)
        if kind == 2:  # NLMSG_ERROR
            raise CheckFailed(f"nft counter read: errno {-struct.unpack_from('=i', reply, 16)[0]}")
        for a, value in self._attrs(reply[20:size]):
            if a == 4:  # NFTA_OBJ_DATA
                fields = dict(self._attrs(value))
                return (struct.unpack(">Q", fields[2])[0], struct.unpack(">Q", fields[1])[0])
        raise CheckFailed("nft counter read: no counter data in the reply")

    def close(self):
        self._sock.close()


class Lab:
    """The hosts and processes of one test. Use as a with-block; leaving it removes them all."""

    def __init__(self):
        self.tag = f"{PREFIX}{os.getpid()}"
        self.hosts = []
        self.procs = []
        self._counters = []
        self._closed = False
        self._watchdog = None
        self._scratch = None
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(sig, self._on_signal)

    def _on_signal(self, signum, _frame):
        # Unwinds through the with-block, which removes everything.
        raise SystemExit(128 + signum)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _watch(self, name):
        # A detached shell learns each name and waits for this process's end (its stdin
        # closes with us, however we die); then it removes whatever is left. After a clean
        # close it finds nothing to do.
        if self._watchdog is None:
            script = ('while read ns; do set -- "$@" "$ns"; done; for ns in "$@"; do '
                      '[ -e "/run/netns/$ns" ] || continue; '
                      'for p in $(ip netns pids "$ns"); do kill -9 "$p"; done; '
                      'ip netns del "$ns"; done')
            self._watchdog = subprocess.Popen(
                ["setsid", "-f", "sh", "-c", script, "watchdog"], stdin=subprocess.PIPE,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, text=True)
        self._watchdog.stdin.write(name + "\n")
        self._watchdog.stdin.flush()

    def host(self, role):
        """A new namespace with only its loopback, up, and IPv6 off, so that nothing but the
        test's own datagrams crosses its links."""
        name = f"{self.tag}-{role}"
        self._watch(name)
        h = Host(name)
        self.hosts.append(h)
        h.sysctl(**{"net.ipv6.conf.all.disable_ipv6": 1, "net.ipv6.conf.default.disable_ipv6": 1})
        h.ip("link", "set", "lo", "up")
        return h

    def link(self, a, a_if, a_addr, b, b_if, b_addr=None):
        """A veth pair from a to b; addresses are CIDR texts or None (e.g. a bridge port)."""
        a.ip("link", "add", a_if, "type", "veth", "peer", "name", b_if, "netns", b.name)
        for h, ifname, addr in ((a, a_if, a_addr), (b, b_if, b_addr)):
            if addr:
                h.ip("addr", "add", addr, "dev", ifname)
            h.ip("link", "set", ifname, "up")

    @staticmethod
    def neighbour(host, ifname, addr, peer, peer_if):
        # A fixed neighbour entry: no ARP frames mix into the link counters.
        host.ip("neigh", "replace", addr, "lladdr", peer.mac(peer_if), "dev", ifname,
                "nud", "permanent")

    def pair(self, a_addr="10.77.0.1", b_addr="10.77.0.2"):
        """Two hosts 'tx' and 'rx' joined by one veth link, eth0 on both sides."""
        tx, rx = self.host("tx"), self.host("rx")
        self.link(tx, "eth0", a_addr + "/24", rx, "eth0", b_addr + "/24")
        self.neighbour(tx, "eth0", b_addr, rx, "eth0")
        self.neighbour(rx, "eth0", a_addr, tx, "eth0")
        return tx, rx

    def nft(self, host, ruleset):
        _run(host.exec_argv(["nft", "-f", "-"]), input=ruleset)

    def counter(self, host, table, name):
        c = NftCounter(host, table, name)
        self._counters.append(c)
        return c

    def spawn(self, host, argv, limit, on_line=None):
        """Starts argv inside host; `timeout` ends it after limit seconds whatever happens."""
        p = Proc(host.exec_argv(["timeout", "-k", "2", str(limit)] + list(argv)), on_line)
        self.procs.append(p)
        return p

    def capture(self, host, ifname, path, limit, bpf="udp"):
        """tshark writing a pcap file on host's interface; returns once it captures."""
        p = self.spawn(host, ["tshark", "-q", "-n", "-i", ifname, "-f", bpf, "-F", "pcap",
                              "-w", path, "-a", f"duration:{limit}"], limit + 5)
        p.wait_for("Capture started", 20, stderr=True)
        return p

    def scratch(self):
        """A directory for the test's files, removed with the hosts."""
        if self._scratch is None:
            self._scratch = tempfile.mkdtemp(prefix=self.tag + "-")
        return self._scratch

    def close(self):
        if self._closed:
            return
        self._closed = True
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(sig, signal.SIG_IGN)
        for p in self.procs:
            p.kill()
        for c in self._counters:
            c.close()
        for h in self.hosts:
            h.close()
            pids = subprocess.run(["ip", "netns", "pids", h.name], capture_output=True,
                                  text=True).stdout.split()
            for pid in pids:
                try:
                    os.kill(int(pid), signal.SIGKILL)
                except ProcessLookupError:
                    pass
            subprocess.run(["ip", "netns", "del", h.name], capture_output=True)
        if self._watchdog:
            self._watchdog.stdin.close()
            self._watchdog.wait()
        if self._scratch:
            shutil.rmtree(self._scratch, ignore_errors=True)
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(sig, signal.SIG_DFL)


def read_pcap(path):
    """(captured length, original length, bytes) of each frame of a classic pcap file."""
    with open(path, "rb") as f:
        data = f.read()
    magic = struct.unpack_from("<I", data)[0]
    order = "<" if magic in (0xA1B2C3D4, 0xA1B23C4D) else ">"
    at, frames = 24, []
    while at + 16 <= len(data):
        _, _, incl, orig = struct.unpack_from(order + "IIII", data, at)
        if at + 16 + incl > len(data):
            break  # still being written
        frames.append((incl, orig, data[at + 16:at + 16 + incl]))
        at += 16 + incl
    return frames


def udp_of_frame(frame):
    """(dst port, UDP payload) of an Ethernet/IPv4/UDP frame, or None for anything else."""
    if len(frame) < 42 or frame[12:14] != b"\x08\x00" or frame[23] != 17:
        return None
    ihl = (frame[14] & 0x0F) * 4
    udp = 14 + ihl
    dport, length = struct.unpack_from(">HH", frame, udp + 2)
    return dport, frame[udp + 8:udp + length]


def main(body):
    """Runs body(lab); prints one closing line and exits 0 (pass) or 1 (fail)."""
    name = os.path.basename(sys.argv[0])
    try:
        with Lab() as lab:
            body(lab)
    except CheckFailed as e:
        print(f"FAIL: {name}: {e}", flush=True)
        sys.exit(1)
    print(f"PASS: {name}", flush=True)
