"""The batched and segmented send paths across the veth pair, with the sending veth's UDP
segmentation on (the buffers cross uncut, the best case) and off (the kernel cuts them before
the link, as for a NIC without the offload): quillmere-cli tx --gso into rx --gro against
iperf3 -u -b 0 and a plain segmented send loop, --batch 32 against the default path."""

from quillmere_lab.hosts import run

from . import report, tools, trials

PAYLOADS = (16, 1472)
SEGMENTATION = ("on", "off")
NAMES = ["gso", "batch32", "default", "ref-gso", "iperf3"]
# Every receiver of ours takes coalesced buffers, so that it is never what limits a sender.
RX = ["--gro", "--batch", "16"]


def senders(cli, sendloop):
    return [tools.OursWith(cli, "gso", ["--gso"], RX),
            tools.OursWith(cli, "batch32", ["--batch", "32"], RX),
            tools.OursWith(cli, "default", [], RX),
            tools.SendLoop(cli, sendloop, gso=128, rx_options=RX, name="ref-gso"),
            tools.Iperf3()]


def set_segmentation(path, state):
    run(path.tx.exec_argv(["ethtool", "-K", path.capture_if, "tx-udp-segmentation", state]))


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
                lambda tool, path, payload, segmentation: trials.max_rate(
                    veth, tool, payload, seconds))
        finally:
            set_segmentation(veth, "on")
    for r in results:
        r["received_per_s"] = received_per_s(r)
    return results


def summarise(results, pick, target):
    table = report.Table(NAMES, [])
    rows, targets = [], []
    for state in SEGMENTATION:
        for payload in PAYLOADS:
            m = dict(payload=payload, segmentation=state)
            head = f"veth {payload}B segmentation {state}"

            def values(key, **more):
                return {n: report.median(pick(results, key, tool=n, **m, **more)) for n in NAMES}

            got = values("received_per_s")
            table.add(f"{head} received/s", got, 0, False)
            table.add(f"{head} sent/s (own figure)", values("own_sent_per_s"), 0, False)
            table.add(f"{head} rx RcvbufErrors %", values("run_rcvbuf_errors_pct"), 4, False)
            table.add(f"{head} tx CPU %", values("tx_cpu_pct"), 1, False)
            ratios = {
                "gso/iperf3": report.ratio(got["gso"], got["iperf3"]),
                "gso/ref-gso": report.ratio(got["gso"], got["ref-gso"]),
                "batch32/default": report.ratio(got["batch32"], got["default"]),
            }
            rows.append((head, ratios))
            need = 20.0 if state == "on" else 3.0
            targets.append(target(f"{head}: tx --gso >= {need:g}x iperf3", ratios["gso/iperf3"],
                                  need, "x"))
            if state == "on":
                targets.append(target(f"{head}: tx --gso >= 0.9x reference GSO loop",
                                      ratios["gso/ref-gso"], 0.9, "x"))
                targets.append(target(f"{head}: --batch 32 >= 1.15x default",
                                      ratios["batch32/default"], 1.15, "x"))
            worst = max(pick(results, "run_rcvbuf_errors_pct", tool="gso", **m), default=None)
            targets.append(target(f"{head}: rx RcvbufErrors < 0.01 % fed by tx --gso", worst,
                                  0.01, "%", below=True))
    text = table.text() + "\n\nratios (received/s):\n" + "\n".join(
        f"  {head}: " + ", ".join(f"{k} {report.fmt(v, 2)}x" for k, v in ratios.items())
        for head, ratios in rows)
    return text, targets
