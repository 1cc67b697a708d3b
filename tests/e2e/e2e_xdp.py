#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The AF_XDP path on a veth pair (native XDP on the receiving side), in copy mode. nftables
cannot see what XDP takes, so the counts are checked against the sender's own, its link's and a
capture where the frames pass the stack: the sending side for tx into rx --xdp, the receiving
side for tx --xdp into the socket receiver, the sender's own numbering for the loss. tx --xdp's frames are those of the socket path byte
for byte but for what the kernel picks per socket (IPv4 identification and its checksum, the
source port, the UDP checksum over them). The same crafted datagrams give both receivers the
same figures; other traffic passes untouched; without its capabilities --xdp refuses, naming
them; nothing stays attached after kill -9; a destination without a neighbour and zero-copy on
veth are refused with the reason."""

import json
import os
import signal
import socket
import struct
import subprocess
import sys
import time

import quillmere_lab
import traffic
from quillmere_lab import check, defer, note, wait_until

RATE, SECONDS = 20000, 0.3
HERE = os.path.dirname(os.path.abspath(__file__))


def attached(host):
    """The XDP program on host's eth0, or None."""
    return json.loads(host.ip("-j", "link", "show", "eth0"))[0].get("xdp")


def receiver(env, extra=(), seconds=2.0):
    rx = traffic.spawn(env.lab, env.rx, [env.args.cli, "rx", "--json", "--interface", "eth0",
                                         "--duration", str(seconds)] + list(extra), 20)
    env.rx.wait_bound(traffic.PORT)
    if "--xdp" in extra:
        wait_until(lambda: attached(env.rx) is not None, 5, "the XDP program attached")
    return rx


def sender(env, extra=(), size=62, rate=RATE, seconds=SECONDS):
    tx = traffic.spawn(env.lab, env.tx, [env.args.cli, "tx", "--json", "--dest", traffic.RX_ADDR,
                                         "--size", str(size), "--rate", str(rate), "--duration",
                                         str(seconds)] + list(extra), 20)
    check(tx.wait(15) == 0, f"tx {' '.join(extra)} failed: {tx.err[-3:]}")
    return traffic.summary(tx), traffic.json_lines(tx)[0]


def finished(proc):
    check(proc.wait(15) == 0, f"{' '.join(proc.argv)} failed: {proc.err[-3:]}")
    return traffic.summary(proc), traffic.json_lines(proc)[0]


def wait_captured(pcap, count):
    deadline = time.monotonic() + 5
    while len(quillmere_lab.read_pcap(pcap)) < count and time.monotonic() < deadline:
        time.sleep(0.05)


def the_socket_sender_into_rx_xdp_counts_exactly(env):
    lab, tx, rx = env.lab, env.tx, env.rx
    pcap = os.path.join(lab.scratch(), "sent.pcap")
    cap = lab.capture(tx, "eth0", pcap, 30)
    defer(cap.stop)
    udp_before = rx.udp_counters()["InDatagrams"]
    receiving = receiver(env, ["--xdp"])
    link_before = tx.link_counters("eth0")["tx_packets"]
    sent, _ = sender(env)
    on_link = tx.link_counters("eth0")["tx_packets"] - link_before
    got, start = finished(receiving)
    wait_captured(pcap, on_link)
    cap.stop()
    captured = sum(1 for f in quillmere_lab.read_pcap(pcap)
                   if (quillmere_lab.udp_of_frame(f.data) or (0,))[0] == traffic.PORT)
    note(f"tx {sent['datagrams']}, its link {on_link}, captured {captured}, rx --xdp "
         f"{got['datagrams']} ({start['settings']['xdp']})")
    check(start["settings"]["xdp"] == "native copy on eth0", f"start: {start['settings']}")
    check(sent["datagrams"] == on_link == captured, "the sender's counts disagree")
    check(sent["datagrams"] >= RATE * SECONDS * 0.5, f"only {sent['datagrams']} sent")
    traffic.counted_all(got, sent["datagrams"])
    # The stack never saw them: the XDP socket took every one.
    check(rx.udp_counters()["InDatagrams"] == udp_before, "datagrams reached the stack's UDP")
    check(attached(rx) is None, "the program stayed attached after rx ended")


def masked(frame):
    """A frame with what the kernel picks per socket zeroed: IPv4 identification and checksum,
    the source port and the UDP checksum."""
    f = bytearray(frame)
    for at in (18, 19, 24, 25, 34, 35, 40, 41):
        f[at] = 0
    return bytes(f)


def checksums_hold(frame):
    def fold(data, total=0):
        data = data + b"\0" * (len(data) % 2)
        total += sum(struct.unpack(f">{len(data) // 2}H", data))
        while total > 0xFFFF:
            total = (total & 0xFFFF) + (total >> 16)
        return total
    ip, udp = frame[14:34], frame[34:]
    pseudo = fold(ip[12:20]) + 17 + len(udp)
    return fold(ip) == 0xFFFF and fold(udp, pseudo) == 0xFFFF


def tx_xdp_frames_are_the_socket_paths(env):
    lab, rx = env.lab, env.rx
    for size in (62, 1518):
        runs = {}
        for path in ("socket", "xdp"):
            pcap = os.path.join(lab.scratch(), f"{path}-{size}.pcap")
            cap = lab.capture(rx, "eth0", pcap, 30)
            receiving = receiver(env, seconds=1.2)
            sent, start = sender(env, ["--xdp"] if path == "xdp" else [], size, 2000, 0.1)
            got, _ = finished(receiving)
            wait_captured(pcap, sent["datagrams"])
            cap.stop()
            frames = [f.data for f in quillmere_lab.read_pcap(pcap)
                      if (quillmere_lab.udp_of_frame(f.data) or (0,))[0] == traffic.PORT]
            check(len(frames) == sent["datagrams"] == got["datagrams"],
                  f"{path} {size}: {len(frames)} captured, {sent['datagrams']} sent, "
                  f"{got['datagrams']} received")
            if path == "xdp":
                check(start["settings"]["xdp"] == "copy on eth0", f"start: {start['settings']}")
            runs[path] = frames
        socket_frames, xdp_frames = runs["socket"], runs["xdp"]
        n = min(len(socket_frames), len(xdp_frames))
        note(f"{size} B: {len(socket_frames)} socket frames, {len(xdp_frames)} XDP frames")
        check(n >= 100, f"{size} B: only {n} frames to compare")
        for i in range(n):
            check(masked(xdp_frames[i]) == masked(socket_frames[i]),
                  f"{size} B frame {i + 1}: {xdp_frames[i].hex()} / {socket_frames[i].hex()}")
            check(checksums_hold(xdp_frames[i]), f"{size} B XDP frame {i + 1}: a bad checksum")
        # The identification counts up by one a datagram, as a connected socket's does.
        ids = [struct.unpack_from(">H", f, 18)[0] for f in xdp_frames]
        check(all((b - a) % 65536 == 1 for a, b in zip(ids, ids[1:])), f"IP ids {ids[:5]}")


def xdp_into_xdp_counts_exactly(env):
    tx = env.tx
    receiving = receiver(env, ["--xdp"])
    link_before = tx.link_counters("eth0")["tx_packets"]
    sent, _ = sender(env, ["--xdp"])
    on_link = tx.link_counters("eth0")["tx_packets"] - link_before
    got, _ = finished(receiving)
    note(f"tx --xdp {sent['datagrams']}, its link {on_link}, rx --xdp {got['datagrams']}")
    check(sent["datagrams"] == on_link, f"tx --xdp counted {sent['datagrams']}, its link {on_link}")
    traffic.counted_all(got, sent["datagrams"])


# Numbered test datagrams of 16 bytes from one socket, every tenth number left out.
GAPPED = """
import socket, struct, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sent = 0
for n in range(1, {last} + 1):
    if n % 10 == 0:
        continue
    s.sendto(struct.pack("<Ii", n, 16) + bytes(8), ("{addr}", 1500))
    sent += 1
    if n % 50 == 0:
        time.sleep(0.001)
print(sent)
"""


def loss_is_counted_exactly(env):
    last = 5001
    receiving = receiver(env, ["--xdp"])
    gapped = subprocess.run(env.tx.exec_argv([sys.executable, "-c", GAPPED.format(
        last=last, addr=traffic.RX_ADDR)]), capture_output=True, text=True, timeout=20)
    check(gapped.returncode == 0, f"the sender failed: {gapped.stderr}")
    got, _ = finished(receiving)
    sender_ = got["senders"][0] if len(got["senders"]) == 1 else {}
    note(f"sent {gapped.stdout.strip()} of numbers 1..{last}; rx --xdp {got['datagrams']}, "
         f"lost {sender_.get('lost_total')}")
    check(got["datagrams"] == int(gapped.stdout) == last - last // 10,
          f"rx --xdp counted {got['datagrams']}")
    check(sender_.get("lost_total") == last // 10 and sender_.get("duplicates") == 0,
          f"senders {got['senders']}")


def generic_xdp_where_the_driver_has_none(env):
    # The loopback has no XDP of its own: the program runs on the generic path.
    lo = env.lab.host("lo")
    udp_before = lo.udp_counters()["InDatagrams"]
    receiving = traffic.spawn(env.lab, lo, [env.args.cli, "rx", "--json", "--xdp", "--interface",
                                            "lo", "--duration", "1.5"], 20)
    lo.wait_bound(traffic.PORT)
    tx = traffic.spawn(env.lab, lo, [env.args.cli, "tx", "--json", "--dest", "127.0.0.1",
                                     "--rate", "5000", "--duration", "0.3"], 20)
    sent, _ = finished(tx)
    got, start = finished(receiving)
    note(f"lo: tx {sent['datagrams']}, rx {got['datagrams']} ({start['settings']['xdp']})")
    check(start["settings"]["xdp"] == "generic copy on lo", f"start: {start['settings']}")
    traffic.counted_all(got, sent["datagrams"])
    check(lo.udp_counters()["InDatagrams"] == udp_before, "datagrams reached the stack's UDP")


def comparable(summary):
    """A summary's counts, without the figures that depend on when datagrams came."""
    keep = ("datagrams", "received", "lost", "lost_total", "late", "duplicates", "restarts",
            "malformed")
    senders = [{k: v for k, v in s.items() if k in keep} for s in summary["senders"]]
    return {"datagrams": summary["datagrams"], "malformed": summary["malformed"],
            "queue_drops": summary["queue_drops"], "senders": senders}


def both_receivers_give_the_same_figures(env):
    # Odd sizes, random bytes, duplicates, restarts, absurd length fields, and datagrams too big
    # for one frame, which the program leaves to the stack to reassemble.
    figures, stack = {}, {}
    for path in ("socket", "xdp"):
        before = env.rx.udp_counters()["InDatagrams"]
        receiving = receiver(env, ["--xdp"] if path == "xdp" else [], seconds=2.5)
        forged = subprocess.run(env.tx.exec_argv([sys.executable, os.path.join(
            HERE, "bad_datagrams.py"), traffic.RX_ADDR]), capture_output=True, text=True,
            timeout=20)
        check(forged.returncode == 0, f"bad_datagrams.py: {forged.stderr}")
        got, _ = finished(receiving)
        figures[path] = comparable(got)
        stack[path] = env.rx.udp_counters()["InDatagrams"] - before
    note(f"socket {figures['socket']['datagrams']} datagrams, "
         f"{figures['socket']['malformed']} malformed; xdp {figures['xdp']['datagrams']}, "
         f"{figures['xdp']['malformed']}; through the stack {stack}")
    check(figures["socket"]["datagrams"] > 100, f"only {figures['socket']}")
    # The XDP socket took those of one frame, the stack the fragmented ones.
    check(0 < stack["xdp"] < figures["xdp"]["datagrams"] / 4, f"the stack took {stack['xdp']}")
    check(figures["xdp"] == figures["socket"], f"{figures['xdp']} / {figures['socket']}")


# A UDP listener on another port and a TCP one (as ssh or the agent), each printing what it
# took once its peer is done.
LISTENERS = """
import socket, threading
u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
u.bind(("0.0.0.0", 1501))
u.settimeout(2)
t = socket.socket()
t.bind(("0.0.0.0", 5001))
t.listen()
took = [0, 0]


def datagrams():
    try:
        while True:
            u.recv(2048)
            took[1] += 1
    except socket.timeout:
        pass


reader = threading.Thread(target=datagrams)
reader.start()
print("ready", flush=True)
c, _ = t.accept()
while True:
    chunk = c.recv(65536)
    if not chunk:
        break
    took[0] += len(chunk)
c.sendall(b"ok")
c.close()
reader.join()
print(*took, flush=True)
"""

PEERS = """
import socket, time
u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
for i in range({count}):
    u.sendto(bytes(100), ("{addr}", 1501))
    if i % 100 == 99:
        time.sleep(0.002)
t = socket.create_connection(("{addr}", 5001), timeout=5)
t.sendall(bytes({tcp}))
t.shutdown(socket.SHUT_WR)
print(t.recv(2).decode())
"""


def other_traffic_passes_untouched(env):
    tx, rx = env.tx, env.rx
    receiving = receiver(env, ["--xdp"], seconds=3)
    count, tcp = 5000, 4 << 20
    listener = traffic.spawn(env.lab, rx, [sys.executable, "-c", LISTENERS], 15)
    listener.wait_for("ready", 5)
    peers = subprocess.run(tx.exec_argv([sys.executable, "-c", PEERS.format(
        count=count, addr=traffic.RX_ADDR, tcp=tcp)]), capture_output=True, text=True, timeout=20)
    check(peers.returncode == 0 and peers.stdout.strip() == "ok", f"peers: {peers.stderr}")
    sent, _ = sender(env)
    check(listener.wait(10) == 0, f"the listeners failed: {listener.err[-3:]}")
    got, _ = finished(receiving)
    took_tcp, took_udp = map(int, listener.lines[-1][1].split())
    note(f"port 1501: {took_udp} of {count}; TCP: {took_tcp} of {tcp} bytes; "
         f"rx --xdp {got['datagrams']}")
    check(took_udp == count and took_tcp == tcp, "other traffic did not all arrive")
    traffic.counted_all(got, sent["datagrams"])


def refused_without_its_capabilities(env):
    cases = [
        # An ordinary user: every capability missing.
        (["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"], "rx",
         "lacks CAP_NET_ADMIN, CAP_BPF and CAP_NET_RAW"),
        (["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"], "tx",
         "lacks CAP_NET_ADMIN and CAP_NET_RAW"),
        # Root without CAP_BPF.
        (["setpriv", "--inh-caps=-bpf", "--bounding-set=-bpf"], "rx", "lacks CAP_BPF "),
    ]
    for prefix, mode, missing in cases:
        where = ["--interface", "eth0"] if mode == "rx" else ["--dest", traffic.RX_ADDR]
        run = subprocess.run(env.rx.exec_argv(prefix + [env.args.cli, mode, "--xdp", "--duration",
                                                        "1"] + where),
                             capture_output=True, text=True, timeout=20)
        note(f"{mode} {prefix[1]}: {run.stderr.strip()}")
        check(run.returncode == 1 and missing in run.stderr and "--xdp needs" in run.stderr,
              f"{mode} {' '.join(prefix)}: exit {run.returncode}, {run.stderr!r}")
        check(attached(env.rx) is None, "a refused run left a program attached")


def nothing_stays_attached_after_kill_9(env):
    rx = env.rx
    receiving = receiver(env, ["--xdp"], seconds=30)
    os.kill(receiving.pid, signal.SIGKILL)
    receiving.wait(5)
    wait_until(lambda: attached(rx) is None, 5, "the program detached after kill -9")
    # Nothing stale in the way of the next run.
    again = receiver(env, ["--xdp"], seconds=0.5)
    finished(again)


def refused_with_the_reason(env):
    cases = [
        (env.tx, ["tx", "--xdp", "--dest", "10.77.0.9"],
         "no neighbour entry for 10.77.0.9 on eth0: it did not answer ARP"),
        (env.rx, ["rx", "--xdp", "zerocopy", "--interface", "eth0"],
         "the driver of eth0 does not offer zero-copy"),
        (env.rx, ["rx", "--xdp"], "rx --xdp attaches to an interface: name it (--interface)"),
    ]
    for host, argv, reason in cases:
        started = time.monotonic()
        run = subprocess.run(host.exec_argv([env.args.cli] + argv + ["--duration", "1"]),
                             capture_output=True, text=True, timeout=20)
        note(f"{' '.join(argv)}: {run.stderr.strip()} ({time.monotonic() - started:.1f} s)")
        check(run.returncode == 1 and reason in run.stderr,
              f"{' '.join(argv)}: exit {run.returncode}, {run.stderr!r}")
        check(attached(host) is None, "a refused run left a program attached")


if __name__ == "__main__":
    quillmere_lab.skip_unless_possible("dumpcap", "setpriv")
    quillmere_lab.main([the_socket_sender_into_rx_xdp_counts_exactly,
                        tx_xdp_frames_are_the_socket_paths, xdp_into_xdp_counts_exactly,
                        loss_is_counted_exactly, generic_xdp_where_the_driver_has_none,
                        both_receivers_give_the_same_figures, other_traffic_passes_untouched,
                        refused_without_its_capabilities, nothing_stays_attached_after_kill_9,
                        refused_with_the_reason],
                       traffic.paired())
