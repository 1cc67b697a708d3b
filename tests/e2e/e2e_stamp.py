#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""ping and reflect against a STAMP reflector and sender written from RFC 8762 alone
(stamp_peer.py), both ways, on a veth pair: every field where the RFC puts it, each reply the
answer to its own packet when packets are lost on the way; a reflector that holds each packet
2 ms adds nothing to the round trip; the host check gives one-way delays between two namespaces
of this host; the split of loss by direction on a path that drops and duplicates, against
captures at both ends; the Class of Service TLV of RFC 8972 against the DSCP fields that
tshark reads; tshark's TWAMP-Test dissector reads our packets with their sequence numbers and
timestamps within 1 s of the capture time."""

import datetime
import json
import os
import struct
import subprocess
import sys
import time

import quillmere_lab
import stamp_peer
import traffic
from quillmere_lab import check, defer, note, variants
from quillmere_lab.capture import read_pcap, udp_of_frame

PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "stamp_peer.py")
PING, REFLECT = traffic.TX_ADDR, traffic.RX_ADDR
SIZE = 100
from_ntp = stamp_peer.from_ntp
EXTRA_PADDING, CLASS_OF_SERVICE, HOST_CHECK = 1, 4, 252  # RFC 8972's types; a Private Use one
AF11, EF = 10, 46


def tlvs(data):
    """The TLVs in what follows a STAMP packet's 44 octets (RFC 8972 4), as (flags, type,
    value); they must fill it exactly."""
    found, at = [], 0
    while at < len(data):
        check(at + 4 <= len(data), f"a TLV header cut short at {at}: {data.hex()}")
        flags, kind, length = struct.unpack_from("!BBH", data, at)
        check(at + 4 + length <= len(data), f"a TLV past the packet's end: {data.hex()}")
        found.append((flags, kind, data[at + 4:at + 4 + length]))
        at += 4 + length
    return found


def rules(host, lab, body, family="inet"):
    """nftables rules in host for the case, in a table of their own that goes with it."""
    table = f"table {family} qmestamp"
    lab.nft(host, f"{table}\ndelete {table}\n{table} {{{body}\n}}\n")
    defer(lab.nft, host, f"{table}\ndelete {table}\n")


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
        check(p["mbz14"] == 0 and p["mbz_zero"], f"{where}: MBZ not zero")
        # After the 44 octets: the host check (U set), and Extra Padding of zeros to the end.
        rest = tlvs(bytes.fromhex(p["rest"]))
        check([(f, t) for f, t, _ in rest] == [(0x80, HOST_CHECK), (0x80, EXTRA_PADDING)] and
              rest[0][2][:4] == b"QMHT" and not any(rest[1][2]), f"{where}: TLVs {rest}")
        stamp = p["timestamp"]
        at = (stamp >> 32) * 10**9 + (stamp & 0xFFFFFFFF) - tai if ptp else from_ntp(stamp)
        check(abs(at - p["t2"]) < 10**9, f"{where}: timestamp {stamp:#x} far from T2")
        check(bool(p["error"] & 0x4000) == ptp, f"{where}: Z bit {p['error'] & 0x4000:#x}")
        check(p["error"] & 0xFF != 0, f"{where}: Error Estimate multiplier 0")
        check(p["ttl"] == 255, f"{where}: sent with TTL {p['ttl']}")


def check_our_replies(lines, stateful, dropped):
    """Our reflector's replies as the independent sender reads them (RFC 8762 4.3.1), each
    matched to its packet: the sender waits for each reply, so a reply answers the packet sent
    last; `dropped` packets never reached the reflector."""
    packet, replies, timeouts = None, 0, 0
    check(not any("unexpected" in l for l in lines), "a malformed packet was answered")
    for l in lines:
        if "sent" in l:
            packet = l
        elif "timeout" in l:
            timeouts += 1
        elif "reply" in l:
            number = packet["sent"]
            where = f"reply to packet {number}{' (stateful)' if stateful else ''}"
            data = bytes.fromhex(l["reply"])
            ours = bytes.fromhex(packet["hex"])
            check(len(data) == len(ours), f"{where}: {len(data)} octets to {len(ours)}")
            (seq, t3, err, ssid, t2, s_seq, s_stamp, s_err, mbz1, ttl) = \
                stamp_peer.REFLECTOR.unpack_from(data)
            # Stateful: the reflector's count of what reached it; stateless: the sender's number.
            check(seq == (replies if stateful else number), f"{where}: reflector sequence {seq}")
            check(s_seq == number, f"{where}: sender sequence {s_seq}")
            check(s_stamp == int(ours[4:12].hex(), 16), f"{where}: sender timestamp not copied")
            check(s_err == int(ours[12:14].hex(), 16), f"{where}: sender error estimate not copied")
            check(ssid == int(ours[14:16].hex(), 16), f"{where}: SSID not copied")
            check(mbz1 == 0 and not any(data[41:44]), f"{where}: MBZ not zero")
            check(ttl == 255, f"{where}: TTL {ttl}, sent 255 over one link")
            check(data[44:] == ours[44:], f"{where}: padding not returned as sent")
            t1 = packet["t1"]
            check(t1 <= from_ntp(t2) + 1000 <= from_ntp(t3) + 2000 <= l["t4"] + 3000,
                  f"{where}: T1 {t1} T2 {from_ntp(t2)} T3 {from_ntp(t3)} T4 {l['t4']} out of order")
            check(err & 0x4000 == 0 and err & 0xFF != 0, f"{where}: Error Estimate {err:#x}")
            replies += 1
    check(timeouts == dropped, f"{timeouts} packets unanswered, {dropped} dropped")
    return replies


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
    env.reflected = {862: 0, 8620: 0}  # what the cases had our reflectors answer
    return env


def peer_packets(env, count):
    """The next count packets the independent reflector read."""
    read = [l for l in (json.loads(l) for _, l in env.peer.lines) if "seq" in l]
    packets = read[env.peer_read:env.peer_read + count]
    env.peer_read += count
    check(len(packets) == count, f"the peer reflector read {len(packets)} of {count}")
    return packets


def round_trip(env):
    """The path's own round trip against our reflector; through one that holds 2 ms, the same.
    One-way delays from our reflector, in another namespace of this host, by the host check
    alone; from the independent one, which does not answer it, only with --clocks-synced."""
    env.plain = plain = ping(env.lab, env.ping, env.args.cli, 862)
    env.reflected[862] += plain["sent"]
    held = ping(env.lab, env.ping, env.args.cli, 8622)
    note(f"round trip median {plain['rtt_ms']['median']:.4f} ms plain, "
         f"{held['rtt_ms']['median']:.4f} ms through a reflector holding 2 ms")
    check(abs(held["rtt_ms"]["median"] - plain["rtt_ms"]["median"]) < 0.2,
          "the reflector's residence counted in the round trip")
    check(plain["forward_ms"] is not None and plain["backward_ms"] is not None,
          "no one-way delays from a reflector on this host")
    check(held["forward_ms"] is None, "one-way delays from clocks that did not say they agree")
    check(plain["lost_forward"] is None and plain["lost"] == 0, f"loss: {plain}")
    check_peer_saw_our_packets(peer_packets(env, held["sent"]), False)
    synced = ping(env.lab, env.ping, env.args.cli, 8622, "--clocks-synced")
    check(synced["forward_ms"] is not None, "no one-way delays with --clocks-synced")
    check_peer_saw_our_packets(peer_packets(env, synced["sent"]), False)


def ptp_timestamps(env):
    """ping --ptp: PTPv2 truncated stamps and the Z bit; the peer's NTP stamps read as such."""
    ptp = ping(env.lab, env.ping, env.args.cli, 8622, "--ptp")
    check(ptp["rtt_ms"]["median"] < 1, f"--ptp round trip: {ptp['rtt_ms']}")
    check_peer_saw_our_packets(peer_packets(env, ptp["sent"]), True)


@variants(("stateless", 862, False), ("stateful", 8620, True))
def our_reflector(env, port, stateful):
    """The independent sender against our reflector, every 7th packet (3, 10, ... 45) lost on
    the way: every field of each reply, each the answer to its own packet."""
    rules(env.refl, env.lab, f"""
  chain input {{
    type filter hook input priority 0; policy accept;
    udp dport {port} numgen inc mod 7 3 drop
  }}""")
    s = traffic.spawn(env.lab, env.ping, [sys.executable, PEER, "send", "--dest", REFLECT,
                                          "--port", str(port), "--count", "50", "--size",
                                          str(SIZE), "--ssid", "4660", "--rate", "200",
                                          "--timeout", "0.3"], 30)
    check(s.wait(30) == 0, f"the peer sender failed: {s.err[-3:]}")
    env.reflected[port] += check_our_replies([json.loads(l) for _, l in s.lines], stateful, 7)


def seqs(pcap, port, to_port, offset):
    """The distinct sequence numbers at offset of the STAMP packets to (or from) port."""
    found = set()
    for frame in read_pcap(pcap):
        udp = udp_of_frame(frame.data)
        if udp is None or len(udp[1]) < 44:
            continue
        sport = struct.unpack_from(">H", frame.data, 14 + (frame.data[14] & 0x0F) * 4)[0]
        if (udp[0] if to_port else sport) == port:
            found.add(struct.unpack_from(">I", udp[1], offset)[0])
    return found


def duplicating_path(env):
    """ping --stateful through a path that drops 5 % and copies 2 % of the packets on the way
    there: the loss split by direction as captures at both ends count it (a copy is a
    duplicate, not a sign of loss on the way back)."""
    lab, port = env.lab, 8621
    r = traffic.spawn(lab, env.refl, [env.args.cli, "reflect", "--stateful", "--port", str(port),
                                      "--duration", "20", "--json"], 30)
    env.refl.wait_bound(port)
    there, back = lab.scratch_file(".pcap"), lab.scratch_file(".pcap")
    bpf = f"udp port {port}"
    at_refl = lab.capture(env.refl, "eth0", there, 30, bpf=bpf)
    at_ping = lab.capture(env.ping, "eth0", back, 30, bpf=bpf)
    defer(at_refl.stop)
    defer(at_ping.stop)
    # Copies in the output path; the drops as the device sends, where neither the socket hears
    # of them nor the capture at the far end sees them.
    rules(env.ping, lab, f"""
  chain out {{
    type filter hook output priority 0; policy accept;
    udp dport {port} numgen random mod 100 < 2 dup to {REFLECT} device "eth0"
  }}""", "ip")
    rules(env.ping, lab, f"""
  chain egress {{
    type filter hook egress device "eth0" priority 0; policy accept;
    udp dport {port} numgen random mod 100 < 5 drop
  }}""", "netdev")
    time.sleep(1)  # the captures under way
    p = traffic.spawn(lab, env.ping, [env.args.cli, "ping", "--dest", REFLECT, "--port", str(port),
                                      "--rate", "1000", "--duration", "3", "--stateful",
                                      "--json"], 20)
    check(p.wait(20) == 0, f"ping failed: {p.err[-3:]}")
    summary = json.loads(p.lines[-1][1])
    time.sleep(1)  # the last frames read
    at_refl.stop()
    at_ping.stop()
    r.kill()
    reached = seqs(there, port, True, 0)  # the Sender Sequence Numbers that arrived
    answered = seqs(back, port, False, 24)  # those the replies name
    forward, backward = summary["sent"] - len(reached), len(reached) - len(answered)
    note(f"captures: {forward} lost on the way there, {backward} on the way back; ping: "
         f"{summary['lost_forward']} / {summary['lost_backward']}, "
         f"{summary['duplicates']} duplicates")
    check(summary["duplicates"] > 0 and forward > 0, f"the path did not drop and copy: {summary}")
    check((summary["lost_forward"], summary["lost_backward"]) == (forward, backward),
          f"ping split {summary['lost_forward']} / {summary['lost_backward']}, the captures "
          f"{forward} / {backward}")


def class_of_service(env):
    """ping --dscp EF through a path that remarks it AF11 on the way there: the reflector's
    Class of Service TLV (RFC 8972 4.4) says AF11 arrived, as tshark reads the packet's DSCP at
    the reflector, and the reply carries EF, as asked; ping counts the remarking."""
    lab = env.lab
    pcap = lab.scratch_file(".pcap")
    capture = lab.capture(env.refl, "eth0", pcap, 30, bpf="udp port 862")
    defer(capture.stop)
    time.sleep(1)  # under way
    rules(env.ping, lab, """
  chain post {
    type filter hook postrouting priority 0; policy accept;
    udp dport 862 ip dscp set af11
  }""")
    summary = ping(lab, env.ping, env.args.cli, 862, "--dscp", "EF")
    env.reflected[862] += summary["sent"]
    dscp = summary["dscp"]
    check(dscp["asked"] == "EF" and dscp["at_reflector"] == "AF11" and dscp["back"] == "EF",
          f"ping's dscp: {dscp}")
    check(dscp["reported"] == dscp["remarked_forward"] == summary["received"] and
          dscp["remarked_backward"] == 0 and dscp["kept"] == 0, f"ping's dscp: {dscp}")
    time.sleep(1)  # the last frames read
    capture.stop()
    out = subprocess.run(
        ["tshark", "-r", pcap, "-d", "udp.port==862,twamp.test", "-Y", "twamp.test", "-T",
         "fields", "-e", "udp.dstport", "-e", "ip.dsfield.dscp", "-e", "twamp.test.seq_number",
         "-e", "twamp.test.sender_seq_number", "-e", "twamp.test.padding"],
        capture_output=True, text=True, timeout=60)
    check(out.returncode == 0, f"tshark: {out.stderr.strip()[-300:]}")
    rows = [line.split("\t") for line in out.stdout.splitlines()]
    arrived = {int(r[2]): int(r[1]) for r in rows if r[0] == "862"}
    replies = [r for r in rows if r[0] != "862"]
    check(len(arrived) == len(replies) == summary["sent"],
          f"tshark read {len(arrived)} packets and {len(replies)} replies of {summary['sent']} "
          f"({min(arrived, default=None)}..{max(arrived, default=None)})")
    for r in replies:
        where = f"tshark: reply to packet {r[3]}"
        check(int(r[1]) == EF, f"{where} carries DSCP {r[1]}, not EF")
        # TWAMP-Test's reflector padding starts at octet 41, three before STAMP's TLVs.
        found = tlvs(bytes.fromhex(r[4])[3:])
        cos = [v for f, t, v in found if t == CLASS_OF_SERVICE]
        check(len(cos) == 1 and [f for f, t, _ in found if t == CLASS_OF_SERVICE] == [0],
              f"{where}: TLVs {found}")
        bits = struct.unpack_from("!H", cos[0])[0]
        dscp1, dscp2, ecn, rp = bits >> 10, bits >> 4 & 0x3F, bits >> 2 & 3, bits & 3
        check((dscp1, dscp2, ecn, rp) == (EF, arrived[int(r[3])], 0, 0),
              f"{where}: DSCP1 {dscp1} DSCP2 {dscp2} ECN {ecn} RP {rp}, "
              f"tshark saw DSCP {arrived[int(r[3])]} arrive")
    note(f"tshark: {len(arrived)} packets arrived AF11, their replies EF, each TLV saying AF11")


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
    check(counts[0]["reflected"] == env.reflected[862] and counts[0]["malformed"] == 2 and
          counts[0]["refused"] == 1, f"stateless reflector: {counts[0]}, {env.reflected}")
    check(counts[1]["reflected"] == env.reflected[8620] and counts[1]["malformed"] == 2,
          f"stateful reflector: {counts[1]}, {env.reflected}")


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
    quillmere_lab.main([round_trip, ptp_timestamps, our_reflector, metrics, duplicating_path,
                        class_of_service, reflector_counts, dissected], setup)
