# SPDX-License-Identifier: MIT
"""The kernel's counters: UDP and interface counters from /proc/net texts, bound ports, and
named nftables counters read with `nft -j`."""

import json
import select
import subprocess

from .checks import CheckFailed


def udp_counters(snmp_text):
    """The Udp line pair of /proc/net/snmp as a dict: InDatagrams, RcvbufErrors, ..."""
    rows = [line.split() for line in snmp_text.splitlines() if line.startswith("Udp:")]
    return {name: int(value) for name, value in zip(rows[0][1:], rows[1][1:])}


def link_counters(dev_text, ifname):
    """One interface's line of /proc/net/dev: rx/tx packets, bytes, drops; None if absent."""
    for line in dev_text.splitlines():
        name, sep, rest = line.partition(":")
        if sep and name.strip() == ifname:
            v = [int(x) for x in rest.split()]
            return {"rx_bytes": v[0], "rx_packets": v[1], "rx_drop": v[3],
                    "tx_bytes": v[8], "tx_packets": v[9], "tx_drop": v[11]}
    return None


def bound_ports(table_text, state=None):
    """Local ports of a /proc/net/udp or tcp table, optionally only those in one state
    ("0A": listening)."""
    ports = set()
    for line in table_text.splitlines()[1:]:
        fields = line.split()
        if state is None or fields[3] == state:
            ports.add(int(fields[1].split(":")[1], 16))
    return ports


class NftCounters:
    """The named counters of one nftables table inside a host. One `nft -j -i` stays running
    for the reads, so a read costs a pipe round trip rather than a process start and can follow
    an interval's end closely. A context manager; close() ends the nft process."""

    LIMIT = 5  # seconds for one answer

    def __init__(self, host, table, family="inet"):
        self.table, self.family = table, family
        self._nft = subprocess.Popen(host.exec_argv(["nft", "-j", "-i"]), stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                     bufsize=1)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _ask(self, command):
        self._nft.stdin.write(command + "\n")
        self._nft.stdin.flush()
        ready, _, _ = select.select([self._nft.stdout, self._nft.stderr], [], [], self.LIMIT)
        if self._nft.stdout in ready:
            line = self._nft.stdout.readline()
            if line:
                return json.loads(line)["nftables"]
        if self._nft.stderr in ready:
            raise CheckFailed(f"nft {command}: {self._nft.stderr.readline().strip()}")
        raise CheckFailed(f"nft {command}: no answer within {self.LIMIT} s")

    def read(self, name):
        """(packets, bytes) that the counter has counted so far."""
        for item in self._ask(f"list counter {self.family} {self.table} {name}"):
            if "counter" in item:
                return item["counter"]["packets"], item["counter"]["bytes"]
        raise CheckFailed(f"nft: no counter {name} in table {self.table}")

    def read_together(self, names):
        """(packets, bytes) of each named counter, in the order given, from one listing of
        the table: all of them as they stood at one moment."""
        found = {}
        for item in self._ask(f"list counters table {self.family} {self.table}"):
            c = item.get("counter")
            if c and c["name"] in names:
                found[c["name"]] = c["packets"], c["bytes"]
        missing = [name for name in names if name not in found]
        if missing:
            raise CheckFailed(f"nft: no counter {', '.join(missing)} in table {self.table}")
        return tuple(found[name] for name in names)

    def counter(self, name):
        """A reader of one counter: counter(name).read() is read(name)."""
        return _One(self, name)

    def close(self):
        if self._nft.poll() is None:
            self._nft.stdin.close()
            try:
                self._nft.wait(self.LIMIT)
            except subprocess.TimeoutExpired:
                self._nft.kill()
                self._nft.wait()
        for stream in (self._nft.stdout, self._nft.stderr):
            stream.close()


class _One:
    def __init__(self, counters, name):
        self._counters, self._name = counters, name

    def read(self):
        return self._counters.read(self._name)
