#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""ping and reflect against a STAMP reflector and sender written from RFC 8762 alone
(stamp_peer.py), both ways, on a veth pair: every field where the RFC puts it; a reflector that
holds each packet 2 ms adds nothing to the round trip; tshark's TWAMP-Test dissector reads our
packets with their sequence numbers and timestamps within 1 s of the capture time."""

import datetime
import json
import os
import subprocess
import sys
import time

import quillmere_lab
import stamp_peer
import traffic
from quillmere_lab import check, defer, note, variants

PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "stamp_peer.py")
PING, REFLECT = traffic.TX_ADDR, traffic.RX_ADDR
SIZE = 100
from_ntp = stamp_peer.from_ntp


def ping(lab, host, cli, port, *extra):
    """The summary of a second of ping at 500 packets/s to port, as an object."""
    p = traffic.spawn(lab, host, [cli, "ping", "--dest", REFLECT, "--port", str(port), "--rate", "500",
                         "--size", str(SIZE), "--duration", "1", "--json"] + list(extra), 20)
    check(p.wait(20) == 0, f"ping to {port} failed: {p.err[-3:]}")
    lines = [json.loads(line) for _, line in p.lines]
    summary = lines[-1]
    check(summary.get("summary") is True, f"no summary from ping: {lines[-1]}")
    check(summary["sent"] >= 400 and summary["received"] == summary["sent"],
          f"ping to {port}: {summary['received']} of {summary['sent']} came back")
    return summary


def check_peer_saw_our_packets(packets, ptp):
    """The independent reflector's reading of one ping run's packets (RFC 8762 4.2.1); with
    ptp, PTPv2 truncated timestamps (TAI seconds, nanoseconds) and the Z bit."""
    tai = time.clock_gettime_ns(time.CLOCK_TAI) - time.time_ns()
    for number, p in enumerate(packets):
        where = f"ping{' --ptp' if ptp else ''} packet {number}"
        check(p["seq"] == number, f"{where}: sequence {p['seq']}")
        check(p["length"] == SIZE, f"{where}: {p['length']} octets, not {SIZE}")
        check(p["mbz14"] == 0 and p["mbz_zero"] and p["padding_zero"], f"{where}: MBZ not zero")
        stamp = p["timestamp"]
        at = (stamp >> 32) * 10**9 + (stamp & 0xFFFFFFFF) - tai if ptp else from_ntp(stamp)
        check(abs(at - p["t2"]) < 10**9, f"{where}: timestamp {stamp:#x} far from T2")
        check(bool(p["error"] & 0x4000) == ptp, f"{where}: Z bit {p['error'] & 0x4000:#x}")
        check(p["error"] & 0xFF != 0, f"{where}: Error Estimate multiplier 0")
        check(p["ttl"] == 255, f"{where}: sent with TTL {p['ttl']}")


def check_our_replies(lines, stateful):
    """Our reflector's replies as the independent sender reads them (RFC 8762 4.3.1)."""
    sent = {l["sent"]: l for l in lines if "sent" in l}
    replies = [l for l in lines if "reply" in l]
    check(len(replies) == len(sent) and sent, f"{len(replies)} replies to {len(sent)} packets")
    check(not any("unexpected" in l for l in lines), "a malformed packet was answered")
    for number, r in enumerate(replies):
        where = f"reply {number}{' (stateful)' if stateful else ''}"
        data = bytes.fromhex(r["reply"])
        ours = bytes.fromhex(sent[number]["hex"])
        check(len(data) == len(ours), f"{where}: {len(data)} octets to {len(ours)}")
        (seq, t3, err, ssid, t2, s_seq, s_stamp, s_err, mbz1, ttl) = \
            stamp_peer.REFLECTOR.unpack_from(data)
        check(seq == number, f"{where}: reflector sequence {seq}")
        check(s_seq == number, f"{where}: sender sequence {s_seq}")
        check(s_stamp == int(ours[4:12].hex(), 16), f"{where}: sender timestamp not copied")
        check(s_err == int(ours[12:14].hex(), 16), f"{where}: sender error estimate not copied")
        check(ssid == int(ours[14:16].hex(), 16), f"{where}: SSID not copied")
        check(mbz1 == 0 and not any(data[41:44]), f"{where}: MBZ not zero")
        check(ttl == 255, f"{where}: TTL {ttl}, sent 255 over one link")
        check(data[44:] == ours[44:], f"{where}: padding not returned as sent")
        t1 = sent[number]["t1"]
        check(t1 <= from_ntp(t2) + 1000 <= from_ntp(t3) + 2000 <= r["t4"] + 3000,
              f"{where}: T1 {t1} T2 {from_ntp(t2)} T3 {from_ntp(t3)} T4 {r['t4']} out of order")
        check(err & 0x4000 == 0 and err & 0xFF != 0, f"{where}: Error Estimate {err:#x}")


def tshark_time(text):
    """Seconds since 1970 of a time as tshark prints it: "Dec 21, 2026 09:04:59.454631727 UTC"."""
    whole, fraction = text.rsplit(" ", 1)[0].split(".")
    at = datetime.datetime.strptime(" ".join(whole.split()), "%b %d, %Y %H:%M:%S")
    return at.replace(tzinfo=datetime.timezone.utc).timestamp() + float("0." + fraction)


def tshark_fields(pcap):
    out = subprocess.run(
        ["tshark", "-r", pcap, "-d", "udp.port==862,twamp.test", "-Y", "twamp.test", "-T",
         "fields", "-e", "frame.time_epoch", "-e", "udp.dstport", "-e", "twamp.test.seq_number",
         "-e", "twamp.test.timestamp", "-e", "twamp.test.sender_seq_number",
         "-e", "twamp.test.receive_timestamp", "-e", "twamp.test.sender_ttl"],
        capture_output=True, text=True, timeout=60, env=dict(os.environ, TZ="UTC"))
    check(out.returncode == 0, f"tshark: {out.stderr.strip()[-300:]}")
    return [line.split("\t") for line in out.stdout.splitlines()]


def setup(lab):
    """The two hosts, a capture of port 862 on the reflector's link, our reflector stateless
    (862) and stateful (8620), and the independent one holding each packet 2 ms (8622)."""
    env = traffic.Env(lab, traffic.options())
    env.ping, env.refl = lab.pair(PING, REFLECT, "ping", "refl")
    env.pcap = os.path.join(lab.scratch(), "stamp.pcap")
    env.capture = lab.capture(env.refl, "eth0", env.pcap, 60, bpf="udp port 862")
    defer(env.capture.stop)
    cli = env.args.cli
    env.ours = traffic.spawn(lab, env.refl, [cli, "reflect", "--json", "--duration", "50"], 60)
    env.stateful = traffic.spawn(lab, env.refl, [cli, "reflect", "--json", "--stateful",
                                                 "--port", "8620", "--duration", "50"], 60)
    env.peer = traffic.spawn(lab, env.refl, [sys.executable, PEER, "reflect", "--port", "8622",
                                             "--hold-ms", "2"], 60)
    for port in (862, 8620, 8622):
        env.refl.wait_bound(port)
    env.plain = None  # ping's summary against our reflector, once round_trip ran
    env.peer_read = 0  # the packets the independent reflector has read so far
    return env


def peer_packets(env, count):
    """The next count packets the independent reflector read."""
    read = [l for l in (json.loads(l) for _, l in env.peer.lines) if "seq" in l]
    packets = read[env.peer_read:env.peer_read + count]
    env.peer_read += count
    check(len(packets) == count, f"the peer reflector read {len(packets)} of {count}")
    return packets


def round_trip(env):
    """The path's own round trip against our reflector; through one that holds 2 ms, the same."""
    env.plain = plain = ping(env.lab, env.ping, env.args.cli, 862, "--clocks-synced")
    held = ping(env.lab, env.ping, env.args.cli, 8622)
    note(f"round trip median {plain['rtt_ms']['median']:.4f} ms plain, "
         f"{held['rtt_ms']['median']:.4f} ms through a reflector holding 2 ms")
    check(abs(held["rtt_ms"]["median"] - plain["rtt_ms"]["median"]) < 0.2,
          "the reflector's residence counted in the round trip")
    check(plain["forward_ms"] is not None and plain["backward_ms"] is not None,
          "no one-way delays with --clocks-synced")
    check(held["forward_ms"] is None, "one-way delays from clocks that did not say they agree")
    check(plain["lost_forward"] is None and plain["lost"] == 0, f"loss: {plain}")
    check_peer_saw_our_packets(peer_packets(env, held["sent"]), False)


def ptp_timestamps(env):
    """ping --ptp: PTPv2 truncated stamps and the Z bit; the peer's NTP stamps read as such."""
    ptp = ping(env.lab, env.ping, env.args.cli, 8622, "--ptp")
    check(ptp["rtt_ms"]["median"] < 1, f"--ptp round trip: {ptp['rtt_ms']}")
    check_peer_saw_our_packets(peer_packets(env, ptp["sent"]), True)


@variants(("stateless", 862, False), ("stateful", 8620, True))
def our_reflector(env, port, stateful):
    """The independent sender against our reflector: every field of each reply."""
    s = traffic.spawn(env.lab, env.ping, [sys.executable, PEER, "send", "--dest", REFLECT,
                                          "--port", str(port), "--count", "50", "--size",
                                          str(SIZE), "--ssid", "4660", "--rate", "200"], 30)
    check(s.wait(30) == 0, f"the peer sender failed: {s.err[-3:]}")
    check_our_replies([json.loads(l) for _, l in s.lines], stateful)


def metrics(env):
    """ping's metrics page as promtool reads it mid-run: the histogram and the counters."""
    lab, host = env.lab, env.ping
    p = traffic.spawn(lab, host, [env.args.cli, "ping", "--dest", REFLECT, "--port", "8622",
                                  "--rate", "200", "--duration", "2", "--metrics",
                                  "127.0.0.1:9464"], 20)
    host.wait_bound(9464, "tcp")
    time.sleep(1.2)
    page = traffic.spawn(lab, host, ["sh", "-c", f"{sys.executable} -c \"import urllib.request, "
                                     "sys; sys.stdout.write(urllib.request.urlopen("
                                     "'http://127.0.0.1:9464/metrics').read().decode())\" | "
                                     "tee /dev/stderr | promtool check metrics"], 20)
    check(page.wait(20) == 0, f"promtool: {page.text()[-300:]} {page.err[-5:]}")
    check(any("quillmere_ping_rtt_seconds_bucket" in l for l in page.err), "no histogram")
    check(p.wait(20) == 0, f"ping --metrics failed: {p.err[-3:]}")


def reflector_counts(env):
    """A packet from port 862 (another reflector's) refused; the malformed ones counted; what
    our reflectors say at the end of their run."""
    s = traffic.spawn(env.lab, env.ping, [
        sys.executable, "-c", "import socket; s = socket.socket(socket.AF_INET, "
        f"socket.SOCK_DGRAM); s.bind(('{PING}', 862)); s.sendto(bytes(44), ('{REFLECT}', 862))"],
        10)
    check(s.wait(10) == 0, f"the packet from port 862: {s.err[-3:]}")
    check(env.plain is not None, "needs round_trip's ping")
    for p in (env.ours, env.stateful):
        p.finish(10, 2)  # SIGINT: the summary line
    counts = [json.loads(p.lines[-1][1]) for p in (env.ours, env.stateful)]
    check(counts[0]["reflected"] == env.plain["sent"] + 50 and counts[0]["malformed"] == 2 and
          counts[0]["refused"] == 1, f"stateless reflector: {counts[0]}")
    check(counts[1]["reflected"] == 50 and counts[1]["malformed"] == 2,
          f"stateful reflector: {counts[1]}")


def dissected(env):
    """tshark's TWAMP-Test dissector on the capture: ping's packets and our reflector's replies
    numbered from 0, their timestamps within 1 s of the capture's time, the TTL copied."""
    check(env.plain is not None, "needs round_trip's ping")
    captured = env.plain["sent"]
    env.capture.stop()
    rows = tshark_fields(env.pcap)
    # Ping ran first: its packets and the replies to them come first.
    to_reflector = [r for r in rows if r[1] == "862"][:captured]
    replies = [r for r in rows if r[1] != "862"][:captured]
    check(len(to_reflector) == len(replies) == captured,
          f"tshark read {len(to_reflector)} packets and {len(replies)} replies of {captured}")
    for number, (sent, back) in enumerate(zip(to_reflector, replies)):
        where = f"tshark: packet {number}"
        check(int(sent[2]) == number, f"{where} has sequence {sent[2]}")
        check(abs(tshark_time(sent[3]) - float(sent[0])) < 1, f"{where}: timestamp {sent[3]}")
        check(int(back[2]) == number and int(back[4]) == number,
              f"{where}: reply numbered {back[2]}, sender's {back[4]}")
        for stamp in (back[3], back[5]):
            check(abs(tshark_time(stamp) - float(back[0])) < 1, f"{where}: reply stamp {stamp}")
        check(back[6] == "255", f"{where}: reply says TTL {back[6]}")
    note(f"tshark decoded {len(rows)} TWAMP-Test packets, {captured} of ping's both ways")


if __name__ == "__main__":
    quillmere_lab.skip_unless_possible("dumpcap", "tshark", "promtool")
    quillmere_lab.main([round_trip, ptp_timestamps, our_reflector, metrics, reflector_counts,
                        dissected], setup)
