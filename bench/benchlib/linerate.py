# SPDX-License-Identifier: MIT
"""Small frames at line rate, on the veth pair with one pinned core a side: the AF_XDP path
(tx --xdp, rx --xdp, both, and both with the receiving veth's NAPI threaded on a third core)
against the default tx into the default rx and iperf3; the default receiver against a bare
recvmmsg loop on a feed beyond either's capacity; and receive threads that each get a stream
of their own in every trial."""

import glob
import json
import os
import subprocess
import time

from . import report, tools, trials

PAYLOAD = 16
TX_CPU, RX_CPU = "2", "4"
# The receiving veth's NAPI thread, where it is one, runs here: a third core.
NAPI_CPU = "6"
# The overload feed: raw segmented send loops, each on a core of its own.
FEED_CPUS = ("8", "9", "10", "11") if (os.cpu_count() or 1) >= 12 else ("2", "3")
XDP_NAMES = ["default", "xdp-rx", "xdp-tx", "xdp-both", "xdp-napi", "iperf3"]
CAP_NAMES = ["ours", "recvloop"]
SPREAD_TRIALS = 10


def _napi_threads():
    pids = set()
    for comm in glob.glob("/proc/[0-9]*/comm"):
        try:
            with open(comm) as f:
                if f.read().startswith("napi/"):
                    pids.add(int(comm.split("/")[2]))
        except OSError:
            pass
    return pids


def _threaded(path, on):
    """Sets the receiving veth's threaded NAPI. Through `ip netns exec`, which mounts the
    namespace's own /sys: a thread that only entered the namespace still sees the host's
    interfaces there."""
    done = subprocess.run(path.rx.exec_argv(["sh", "-c", f"echo {1 if on else 0} > "
                                             f"/sys/class/net/{path.capture_if}/threaded"]),
                          capture_output=True, text=True, timeout=10)
    return done.returncode == 0


class ThreadedNapi(tools.OursWith):
    """Ours with the receiving veth's NAPI in a kernel thread of its own on NAPI_CPU, once the
    XDP program (which gives veth its NAPI) is attached; off again after the run."""

    def before_sender(self, path):
        before = _napi_threads()
        if not _threaded(path, True):
            raise trials.TrialError("the receiving veth's NAPI cannot be threaded")
        time.sleep(0.1)
        started = _napi_threads() - before
        if not started:
            raise trials.TrialError("no NAPI thread of the receiving veth started")
        for pid in started:
            os.sched_setaffinity(pid, {int(trials.shifted(NAPI_CPU))})

    def after_run(self, path):
        _threaded(path, False)  # fails once the NAPI went with the program: nothing to undo


def xdp_tools(cli):
    # One pinned core a side.
    xdp_rx, one = ["--xdp", "--interface", "eth0"], dict(tx_cpus=TX_CPU, rx_cpus=RX_CPU)
    iperf3 = tools.Iperf3()
    iperf3.tx_cpus, iperf3.rx_cpus = TX_CPU, RX_CPU
    return [tools.OursWith(cli, "default", [], **one),
            tools.OursWith(cli, "xdp-rx", [], xdp_rx, **one),
            tools.OursWith(cli, "xdp-tx", ["--xdp"], **one),
            tools.OursWith(cli, "xdp-both", ["--xdp"], xdp_rx, **one),
            ThreadedNapi(cli, "xdp-napi", ["--xdp"], xdp_rx, **one),
            iperf3]


def received_per_s(trial):
    """Our receiver's own count (the kernel's UDP counters never see what XDP takes), else the
    receiving kernel's."""
    own = trial.get("own_received_per_s")
    return own if own is not None else trial.get("kernel_received_per_s")


def measure_xdp(veth, cli, rounds, seconds, run_trials):
    results = run_trials("xdp", [(dict(path=veth.name, payload=PAYLOAD), xdp_tools(cli), rounds)],
                         lambda tool, path, payload: trials.max_rate(veth, tool, payload, seconds))
    for r in results:
        r["received_per_s"] = received_per_s(r)
    return results


class RecvLoop(tools.Ours):
    """The bare recvmmsg loop as the receiver."""

    name = "recvloop"

    def __init__(self, cli, recvloop):
        super().__init__(cli)
        self.recvloop = recvloop

    def receiver_argv(self, path, seconds):
        return [self.recvloop, "--duration", f"{seconds:g}"]

    @staticmethod
    def receiver_figures(out, _sender_out):
        r = json.loads(out.strip().splitlines()[-1])
        return {"own_received": r["datagrams"],
                "own_received_per_s": r["datagrams"] / r["seconds"] if r["seconds"] else None}


def overload(veth, tool, sendloop, seconds):
    """The receiver on its own core fed by a raw segmented loop on each of FEED_CPUS, beyond
    its capacity: in steady state the receiving kernel queues (InDatagrams) just what the
    receiver takes, the same measure for both."""
    run_s = trials.WARMUP_S + seconds + trials.TAIL_S
    rx = trials._start_receiver(veth, tool, run_s + 5, RX_CPU)
    feed = [veth.spawn(veth.tx, ["taskset", "-c", trials.shifted(cpu), sendloop, "--dest", veth.dest,
                                 "--payload", str(PAYLOAD), "--duration", f"{run_s:g}", "--gso",
                                 "128"], run_s + trials.SPARE_S) for cpu in FEED_CPUS]
    time.sleep(trials.WARMUP_S)
    first = trials.probes.Sample(veth, {"rx": rx.pid})
    time.sleep(seconds)
    last = trials.probes.Sample(veth, {"rx": rx.pid})
    for sender in feed:
        sender.finish(run_s + trials.SPARE_S)
    rx.finish(10, tool.receiver_stop_signal)
    figures = trials.probes.window_figures(first, last)
    figures.update(tool.receiver_figures(rx.text(), ""))
    return figures


def measure_capacity(veth, cli, recvloop, sendloop, rounds, seconds, run_trials):
    return run_trials("rxcap", [(dict(path=veth.name, payload=PAYLOAD),
                                 [tools.Ours(cli), RecvLoop(cli, recvloop)], rounds)],
                      lambda tool, path, payload: overload(veth, tool, sendloop, seconds))


def _thread_cpu_ns(pid):
    total = {}
    for stat in glob.glob(f"/proc/{pid}/task/*/schedstat"):
        try:
            with open(stat) as f:
                total[stat] = int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            pass
    return total


def spread_trial(veth, cli):
    """tx --streams 4 into rx --threads 4 for a second: the CPU time of each receive thread. A
    thread without a stream only wakes from its poll's time-out."""
    rx = veth.spawn(veth.rx, [cli, "rx", "--threads", "4", "--batch", "16", "--duration", "3"],
                    3 + trials.SPARE_S)
    veth.rx.wait_bound(tools.OUR_PORT)
    time.sleep(0.2)
    before = _thread_cpu_ns(rx.pid)
    tx = veth.spawn(veth.tx, [cli, "tx", "--dest", veth.dest, "--streams", "4", "--rate",
                              "40000", "--size", str(PAYLOAD + tools.FRAME_OVERHEAD),
                              "--duration", "1"], 1 + trials.SPARE_S)
    tx.finish(1 + trials.SPARE_S)
    after = _thread_cpu_ns(rx.pid)
    rx.finish(10, tools.Ours.receiver_stop_signal)
    busy = sorted((after.get(t, 0) - ns for t, ns in before.items()), reverse=True)[:4]
    mean = sum(busy) / 4 if busy else 0
    # Each of the four took a quarter of the work, give or take; none sat idle.
    return {"thread_cpu_ns": busy, "all_busy": len(busy) == 4 and busy[-1] >= 0.25 * mean}


def measure_spread(veth, cli):
    return [dict(spread_trial(veth, cli), path=veth.name, tool="threads4", round=n)
            for n in range(1, SPREAD_TRIALS + 1)]


def summarise(xdp, capacity, spread, pick, target):
    lines, targets, figures = [], [], {}

    def median(results, name, key="received_per_s"):
        return report.median(pick(results, key, tool=name))

    if xdp:
        table = report.Table(XDP_NAMES, [])
        got = {n: median(xdp, n) for n in XDP_NAMES}
        table.add(f"veth {PAYLOAD}B received/s", got, 0, False)
        table.add(f"veth {PAYLOAD}B tx CPU %", {n: median(xdp, n, "tx_cpu_pct")
                                                for n in XDP_NAMES}, 1, False)
        table.add(f"veth {PAYLOAD}B rx CPU %", {n: median(xdp, n, "rx_cpu_pct")
                                                for n in XDP_NAMES}, 1, False)
        for name, key, need in (("xdp-both", "both", 2.2), ("xdp-napi", "napi", 3.5),
                                ("xdp-rx", "rx", 1.3), ("xdp-tx", "tx", None)):
            value = report.ratio(got[name], got["default"])
            figures[f"xdp/{PAYLOAD}/{key}:default"] = value
            if need:
                targets.append(target(f"veth {PAYLOAD}B {name} >= {need:g}x default tx into "
                                      "default rx", value, need, "x"))
        figures[f"xdp/{PAYLOAD}/default:iperf3"] = report.ratio(got["default"], got["iperf3"])
        lines.append(table.text())
    if capacity:
        table = report.Table(CAP_NAMES, [])
        table.add(f"veth {PAYLOAD}B overload, taken/s (kernel)",
                  {n: median(capacity, n, "kernel_received_per_s") for n in CAP_NAMES}, 0, False)
        table.add(f"veth {PAYLOAD}B overload, taken/s (own figure)",
                  {n: median(capacity, n, "own_received_per_s") for n in CAP_NAMES}, 0, False)
        table.add(f"veth {PAYLOAD}B overload, rx CPU %",
                  {n: median(capacity, n, "rx_cpu_pct") for n in CAP_NAMES}, 1, False)
        value = report.ratio(median(capacity, "ours", "kernel_received_per_s"),
                             median(capacity, "recvloop", "kernel_received_per_s"))
        figures[f"rxcap/{PAYLOAD}/ours:recvloop"] = value
        targets.append(target(f"veth {PAYLOAD}B default rx >= 0.95x a bare recvmmsg32 loop",
                              value, 0.95, "x"))
        lines.append(table.text())
    if spread:
        busy = sum(1 for r in spread if r.get("all_busy"))
        figures["spread/threads4/all-busy-trials"] = float(busy)
        targets.append(target(f"rx --threads 4 fed by tx --streams 4: all four busy in "
                              f"{SPREAD_TRIALS} of {SPREAD_TRIALS} trials", float(busy),
                              float(SPREAD_TRIALS), " trials"))
        lines.append(f"rx --threads 4 fed by tx --streams 4: all four threads busy in {busy} of "
                     f"{len(spread)} trials")
    return "\n\n".join(lines), targets, figures
