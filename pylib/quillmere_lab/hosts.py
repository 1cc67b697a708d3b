# SPDX-License-Identifier: MIT
"""Network namespaces of a test's own, and the Lab that makes and removes them.

Every namespace and process made through a Lab is removed again on every way out: a normal
return, a failed check, SIGINT, SIGTERM or SIGHUP, and (through a watchdog that sees this
process vanish) even SIGKILL. Names carry this process's id, so parallel runs never meet.
"""

import ctypes
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile

from . import counters
from .capture import Capture
from .checks import SKIP, CheckFailed, wait_until
from .procs import Proc, exit_cleanly_on_signals

CLONE_NEWNET = 0x40000000

_libc = ctypes.CDLL(None, use_errno=True)


def run(argv, **kw):
    """Runs a set-up command; CheckFailed with its error text when it fails."""
    try:
        return subprocess.run(argv, check=True, capture_output=True, text=True, **kw)
    except subprocess.CalledProcessError as e:
        raise CheckFailed(f"{' '.join(argv)}: {e.stderr.strip()}") from None


def skip_unless_possible(*tools, prefix="qme"):
    """Exits with SKIP and one line saying why when this machine cannot make hosts."""
    path = os.environ.get("PATH", "") + ":/usr/sbin:/sbin"
    missing = [t for t in ("ip",) + tools if not shutil.which(t, path=path)]
    probe = f"{prefix}-{os.getpid()}-probe"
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


class Host:
    """One network namespace, made here. Files under /proc that describe it are opened from
    inside it, so that later reads (seek to 0, read again) see its counters without a new
    process. A context manager: leaving it ends the namespace's processes and removes it."""

    def __init__(self, name):
        self.name = name
        run(["ip", "netns", "add", name])
        self._fd = os.open(f"/run/netns/{name}", os.O_RDONLY | os.O_CLOEXEC)
        self._files = {}

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.remove()

    def exec_argv(self, argv):
        return ["ip", "netns", "exec", self.name] + list(argv)

    def ip(self, *args):
        return run(["ip", "-n", self.name] + list(args)).stdout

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
        found = counters.link_counters(self.read_proc("net/dev"), ifname)
        if found is None:
            raise CheckFailed(f"{self.name} has no interface {ifname}")
        return found

    def udp_counters(self):
        """The Udp line of /proc/net/snmp: InDatagrams, RcvbufErrors, ..."""
        return counters.udp_counters(self.read_proc("net/snmp"))

    def bound_ports(self, proto="udp"):
        """Ports bound by proto ("udp" or "tcp": listening) sockets, IPv4 or IPv6."""
        state = "0A" if proto == "tcp" else None
        return set().union(*(counters.bound_ports(self.read_proc(f"net/{table}"), state)
                             for table in (proto, proto + "6")))

    def wait_bound(self, port, proto="udp", limit=10):
        wait_until(lambda: port in self.bound_ports(proto), limit,
                   f"{proto} port {port} bound in {self.name}", step=0.002)

    def mac(self, ifname):
        return json.loads(self.ip("-j", "link", "show", ifname))[0]["address"]

    def close(self):
        """Closes the files kept open; the namespace stays."""
        for f in self._files.values():
            f.close()
        self._files.clear()
        if self._fd is not None:
            os.close(self._fd)
            self._fd = None

    def remove(self):
        self.close()
        pids = subprocess.run(["ip", "netns", "pids", self.name], capture_output=True,
                              text=True).stdout.split()
        for pid in pids:
            try:
                os.kill(int(pid), signal.SIGKILL)
            except ProcessLookupError:
                pass
        subprocess.run(["ip", "netns", "del", self.name], capture_output=True)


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


class Lab:
    """The hosts, processes, counters and files of one test. Use as a with-block; leaving it
    removes them all. prefix starts every name (e2e tests "qme", benchmarks "qmb")."""

    def __init__(self, prefix="qme"):
        self.tag = f"{prefix}-{os.getpid()}"
        self.hosts = []
        self.procs = []
        self._nft = {}
        self._closed = False
        self._watchdog = None
        self._scratch = None
        self._handlers = exit_cleanly_on_signals()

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

    def pair(self, a_addr="10.77.0.1", b_addr="10.77.0.2", a_role="tx", b_role="rx"):
        """Two hosts joined by one veth link, eth0 on both sides."""
        a, b = self.host(a_role), self.host(b_role)
        self.link(a, "eth0", a_addr + "/24", b, "eth0", b_addr + "/24")
        self.neighbour(a, "eth0", b_addr, b, "eth0")
        self.neighbour(b, "eth0", a_addr, a, "eth0")
        return a, b

    def nft(self, host, ruleset):
        run(host.exec_argv(["nft", "-f", "-"]), input=ruleset)

    def counters(self, host, table):
        """The named nftables counters of one table inside host (one reader per table)."""
        key = (host.name, table)
        if key not in self._nft:
            self._nft[key] = counters.NftCounters(host, table)
        return self._nft[key]

    def counter(self, host, table, name):
        """A reader of one named nftables counter: read() gives (packets, bytes)."""
        return self.counters(host, table).counter(name)

    def spawn(self, host, argv, limit, on_line=None, env=None):
        """Starts argv inside host (None: here); `timeout` ends it after limit seconds
        whatever happens."""
        bounded = ["timeout", "-k", "2", f"{limit:g}"] + list(argv)
        p = Proc(host.exec_argv(bounded) if host else bounded, on_line, env=env, bounded=True)
        self.procs.append(p)
        return p

    def capture(self, host, ifname, path, limit, bpf="udp", **kw):
        """dumpcap writing a pcap file on host's interface; returns once it captures."""
        return Capture(self, host, ifname, path, limit, bpf, **kw)

    def scratch(self):
        """A directory for the test's files, removed with the hosts."""
        if self._scratch is None:
            self._scratch = tempfile.mkdtemp(prefix=self.tag + "-")
        return self._scratch

    def scratch_file(self, suffix):
        fd, name = tempfile.mkstemp(suffix=suffix, dir=self.scratch())
        os.close(fd)
        return name

    def close(self):
        if self._closed:
            return
        self._closed = True
        for sig in self._handlers:
            signal.signal(sig, signal.SIG_IGN)
        for p in self.procs:
            p.kill()
        for c in self._nft.values():
            c.close()
        for h in self.hosts:
            h.remove()
        if self._watchdog:
            self._watchdog.stdin.close()
            self._watchdog.wait()
        if self._scratch:
            shutil.rmtree(self._scratch, ignore_errors=True)
        for sig, handler in self._handlers.items():
            signal.signal(sig, handler)

