#!/usr/bin/python3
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
from quillmere_lab import check

PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "stamp_peer.py")
PING, REFLECT = traffic.TX_ADDR, traffic.RX_ADDR
SIZE = 100
from_ntp = stamp_peer.from_ntp


def ping(lab, host, cli, port, *extra):
    """The summary of a second of ping at 500 packets/s to port, as an object."""
    p = lab.spawn(host, [cli, "ping", "--dest", REFLECT, "--port", str(port), "--rate", "500",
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


def body(lab):
    args = traffic.options()
    a, b = lab.pair(PING, REFLECT, "ping", "refl")
    pcap = os.path.join(lab.scratch(), "stamp.pcap")
    cap = lab.capture(b, "eth0", pcap, 60, bpf="udp port 862")
    ours = lab.spawn(b, [args.cli, "reflect", "--json", "--duration", "40"], 50)
    stateful = lab.spawn(b, [args.cli, "reflect", "--json", "--stateful", "--port", "8620",
                             "--duration", "40"], 50)
    peer = lab.spawn(b, [sys.executable, PEER, "reflect", "--port", "8622", "--hold-ms", "2"], 50)
    for port in (862, 8620, 8622):
        b.wait_bound(port)

    # The path's own round trip, against our reflector; then through one that holds 2 ms.
    plain = ping(lab, a, args.cli, 862, "--clocks-synced")
    captured = plain["sent"]
    held = ping(lab, a, args.cli, 8622)
    print(f"  round trip median {plain['rtt_ms']['median']:.4f} ms plain, "
          f"{held['rtt_ms']['median']:.4f} ms through a reflector holding 2 ms")
    check(abs(held["rtt_ms"]["median"] - plain["rtt_ms"]["median"]) < 0.2,
          "the reflector's residence counted in the round trip")
    check(plain["forward_ms"] is not None and plain["backward_ms"] is not None,
          "no one-way delays with --clocks-synced")
    check(held["forward_ms"] is None, "one-way delays from clocks that did not say they agree")
    check(plain["lost_forward"] is None and plain["lost"] == 0, f"loss: {plain}")
    # The same with PTP timestamps: the peer answers in NTP, as its Z bit says.
    ptp = ping(lab, a, args.cli, 8622, "--ptp")
    check(abs(ptp["rtt_ms"]["median"] - held["rtt_ms"]["median"]) < 0.2, f"--ptp: {ptp}")
    read = [l for l in (json.loads(l) for _, l in peer.lines) if "seq" in l]
    check(len(read) == held["sent"] + ptp["sent"],
          f"the peer reflector read {len(read)} of {held['sent']} + {ptp['sent']}")
    check_peer_saw_our_packets(read[:held["sent"]], False)
    check_peer_saw_our_packets(read[held["sent"]:], True)

    # The independent sender against our reflector, stateless and stateful.
    for port, is_stateful in ((862, False), (8620, True)):
        s = lab.spawn(a, [sys.executable, PEER, "send", "--dest", REFLECT, "--port", str(port),
                          "--count", "50", "--size", str(SIZE), "--ssid", "4660",
                          "--rate", "200"], 30)
        check(s.wait(30) == 0, f"the peer sender failed: {s.err[-3:]}")
        check_our_replies([json.loads(l) for _, l in s.lines], is_stateful)
    # Port 862 as the source: another reflector's, refused.
    s = lab.spawn(a, [sys.executable, "-c",
                      "import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); "
                      f"s.bind(('{PING}', 862)); s.sendto(bytes(44), ('{REFLECT}', 862))"], 10)
    check(s.wait(10) == 0, f"the packet from port 862: {s.err[-3:]}")
    for p in (ours, stateful):
        p.finish(10, 2)  # SIGINT: the summary line
    counts = [json.loads(p.lines[-1][1]) for p in (ours, stateful)]
    check(counts[0]["reflected"] == captured + 50 and counts[0]["malformed"] == 2 and
          counts[0]["refused"] == 1, f"stateless reflector: {counts[0]}")
    check(counts[1]["reflected"] == 50 and counts[1]["malformed"] == 2,
          f"stateful reflector: {counts[1]}")

    # ping's metrics page as promtool reads it, mid-run: the histogram and the counters.
    p = lab.spawn(a, [args.cli, "ping", "--dest", REFLECT, "--port", "8622", "--rate", "200",
                      "--duration", "2", "--metrics", "127.0.0.1:9464"], 20)
    a.wait_bound(9464, "tcp")
    time.sleep(1.2)
    page = lab.spawn(a, ["sh", "-c", f"{sys.executable} -c \"import urllib.request, sys; "
                         "sys.stdout.write(urllib.request.urlopen("
                         "'http://127.0.0.1:9464/metrics').read().decode())\" | tee /dev/stderr"
                         " | promtool check metrics"], 20)
    check(page.wait(20) == 0, f"promtool: {page.text()[-300:]} {page.err[-5:]}")
    check(any("quillmere_ping_rtt_seconds_bucket" in l for l in page.err), "no histogram")
    check(p.wait(20) == 0, f"ping --metrics failed: {p.err[-3:]}")

    cap.stop()
    rows = tshark_fields(pcap)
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
    print(f"  tshark decoded {len(rows)} TWAMP-Test packets, {captured} of ping's both ways")


if __name__ == "__main__":
    quillmere_lab.skip_unless_possible("dumpcap", "tshark", "promtool")
    quillmere_lab.main(body)
