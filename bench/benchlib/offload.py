# SPDX-License-Identifier: MIT
"""The batched and segmented send paths across the veth pair, with the sending veth's UDP
segmentation on (the buffers cross uncut, the best case) and off (the kernel cuts them before
the link, as for a NIC without the offload), the latter both into veth's own receive path
(no GRO: every datagram climbs the receiving stack alone, on the sender's CPU) and into one
with GRO on, as a physical NIC's driver has it by default: quillmere-cli tx --gso into
rx --gro against iperf3 -u -b 0 and a plain segmented send loop, --batch 32 against one
call a datagram (--batch 1), and two --gso streams."""

import os

from quillmere_lab.hosts import run

from . import report, tools, trials

PAYLOADS = (16, 1472)
# The sending veth's tx-udp-segmentation, and "off+gro": off, with GRO on the receiving veth.
SEGMENTATION = ("on", "off", "off+gro")
LABELS = {"on": "on", "off": "off", "off+gro": "off, receiving GRO on"}
NAMES = ["gso", "gso-2streams", "batch32", "single", "ref-gso", "iperf3", "threads4",
         "threads1", "gro-2threads"]
# Every receiver of ours takes coalesced buffers, so that it is never what limits a sender.
RX = ["--gro", "--batch", "16"]
# Four sending and four receiving threads, each on a CPU of its own where the machine has them.
WIDE = (os.cpu_count() or 1) >= 12
TX4_CPUS, RX4_CPUS = ("8-11", "4-7") if WIDE else (None, None)


def senders(cli, sendloop):
    return [tools.OursWith(cli, "gso", ["--gso"], RX),
            tools.OursWith(cli, "gso-2streams", ["--gso", "--streams", "2"], RX),
            tools.OursWith(cli, "batch32", ["--batch", "32"], RX),
            tools.OursWith(cli, "single", ["--batch", "1"], RX),
            tools.SendLoop(cli, sendloop, gso=128, rx_options=RX, name="ref-gso"),
            tools.Iperf3(),
            # Several receive threads: four streams into four threads and into one; the streams'
            # consecutive source ports put each on a socket of its own of the four, so that
            # the ratio is the threads' and not the hash's; two streams into two threads that
            # take coalesced buffers.
            tools.OursWith(cli, "threads4", ["--gso", "--streams", "4"],
                           ["--batch", "16", "--threads", "4"], TX4_CPUS, RX4_CPUS),
            tools.OursWith(cli, "threads1", ["--gso", "--streams", "4"],
                           ["--batch", "16", "--threads", "1"], TX4_CPUS, RX4_CPUS),
            tools.OursWith(cli, "gro-2threads", ["--gso", "--streams", "2"],
                           RX + ["--threads", "2"])]


def cut_before_link(path, cut):
    """Whether the sending interface cuts segmented buffers (tx-udp-segmentation off)."""
    run(path.tx.exec_argv(["ethtool", "-K", path.capture_if, "tx-udp-segmentation",
                           "off" if cut else "on"]))


def set_segmentation(path, state):
    cut_before_link(path, state != "on")
    run(path.rx.exec_argv(["ethtool", "-K", path.capture_if, "gro",
                           "on" if state == "off+gro" else "off"]))


def received_per_s(trial):
    """What arrived: our receiver's own count where it ran (the kernel counts a coalesced
    buffer once), else the receiving kernel's."""
    own = trial.get("own_received_per_s")
    return own if own is not None else trial.get("kernel_received_per_s")


def measure(veth, sender_tools, rounds, seconds, run_trials):
    results = []
    for state in SEGMENTATION:
        set_segmentation(veth, state)
        try:
            results += run_trials(
                "offload",
                [(dict(path=veth.name, payload=n, segmentation=state), sender_tools, rounds)
                 for n in PAYLOADS],
                lambda tool, path, payload, segmentation: trials.max_rate(veth, tool, payload,
                                                                           seconds))
        finally:
            set_segmentation(veth, "on")
    for r in results:
        r["received_per_s"] = received_per_s(r)
        # The kernel counts a segmented buffer as one datagram sent: the share of drops is
        # taken of what the sender itself counted.
        if r.get("own_sent") and r.get("run_rcvbuf_errors") is not None:
            r["run_rcvbuf_errors_pct"] = 100.0 * r["run_rcvbuf_errors"] / r["own_sent"]
    return results


def summarise(results, pick, target):
    table = report.Table(NAMES, [])
    rows, targets = [], []
    for state in SEGMENTATION:
        for payload in PAYLOADS:
            m = dict(payload=payload, segmentation=state)
            head = f"veth {payload}B segmentation {LABELS[state]}"

            def values(key, **more):
                return {n: report.median(pick(results, key, tool=n, **m, **more)) for n in NAMES}

            got = values("received_per_s")
            table.add(f"{head} received/s", got, 0, False)
            table.add(f"{head} sent/s (own figure)", values("own_sent_per_s"), 0, False)
            table.add(f"{head} rx RcvbufErrors %", values("run_rcvbuf_errors_pct"), 4, False)
            table.add(f"{head} tx CPU %", values("tx_cpu_pct"), 1, False)
            ratios = {
                "gso/iperf3": report.ratio(got["gso"], got["iperf3"]),
                "gso-2streams/iperf3": report.ratio(got["gso-2streams"], got["iperf3"]),
                "gso/ref-gso": report.ratio(got["gso"], got["ref-gso"]),
                "batch32/single": report.ratio(got["batch32"], got["single"]),
                "threads4/threads1": report.ratio(got["threads4"], got["threads1"]),
                "gro-2threads/iperf3": report.ratio(got["gro-2threads"], got["iperf3"]),
            }
            rows.append((head, ratios))
            need = 20.0 if state == "on" else 3.0
            targets.append(target(f"{head}: tx --gso >= {need:g}x iperf3", ratios["gso/iperf3"],
                                  need, "x"))
            if state == "on":
                targets.append(target(f"{head}: tx --gso >= 0.9x reference GSO loop",
                                      ratios["gso/ref-gso"], 0.9, "x"))
                targets.append(target(f"{head}: --batch 32 >= 1.15x --batch 1",
                                      ratios["batch32/single"], 1.15, "x"))
            worst = max(pick(results, "run_rcvbuf_errors_pct", tool="gso", **m), default=None)
            targets.append(target(f"{head}: rx RcvbufErrors < 0.01 % fed by tx --gso", worst,
                                  0.01, "%", below=True))
    text = table.text() + "\n\nratios (received/s):\n" + "\n".join(
        f"  {head}: " + ", ".join(f"{k} {report.fmt(v, 2)}x" for k, v in ratios.items())
        for head, ratios in rows)
    return text, targets


def floor_figures(results, pick):
    """The figures of the floors file that these runs give."""
    figures = {}
    for state in SEGMENTATION:
        for payload in PAYLOADS:
            m = dict(payload=payload, segmentation=state)

            def got(name):
                return report.median(pick(results, "received_per_s", tool=name, **m))

            figures[f"threads/{state}/{payload}/threads4:threads1"] = report.ratio(
                got("threads4"), got("threads1"))
            figures[f"threads/{state}/{payload}/drops-pct"] = max(
                pick(results, "run_rcvbuf_errors_pct", tool="threads4", **m), default=None)
            figures[f"gro-threads/{state}/{payload}/ours:iperf3"] = report.ratio(
                got("gro-2threads"), got("iperf3"))
    return figures
