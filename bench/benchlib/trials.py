# SPDX-License-Identifier: MIT
"""One timed run of a sender and its receiver on one path, and the figures it gives."""

import os
import re
import signal
import subprocess
import time

from quillmere_lab import CheckFailed, read_pcap, wait_until

from . import capture, counters, probes

WARMUP_S = 0.5   # left out of every measured window: process start, socket set-up
TAIL_S = 0.5     # the sender runs this long past the window
SPARE_S = 15     # every process is ended this long after its run should have ended


# At full speed, senders and receivers each on CPUs of their own, the same for every tool, so
# that a run never has the two sharing a CPU by the scheduler's chance. Two each: a sender of
# two streams, and iperf's threads, have room. Paced and idle runs are left to the scheduler,
# as a user runs them.
PINNED = (os.cpu_count() or 1) >= 6
TX_CPUS, RX_CPUS = "2,3", "4,5"
# On a machine that others use too, QMB_CPU_SHIFT=N moves every pinned CPU N up, away from
# theirs.
SHIFT = int(os.environ.get("QMB_CPU_SHIFT", "0"))


def shifted(cpus):
    """A CPU list ("2,3", "8-11") moved up by SHIFT."""
    return ",".join("-".join(str(int(n) + SHIFT) for n in part.split("-"))
                    for part in cpus.split(","))


def _pinned(argv, cpus):
    return ["taskset", "-c", shifted(cpus), *argv] if cpus and PINNED else list(argv)


class TrialError(RuntimeError):
    pass


def _start_receiver(path, tool, seconds, cpus=None):
    argv = tool.receiver_argv(path, seconds)
    rx = path.spawn(path.rx, _pinned(argv, cpus), seconds + SPARE_S)
    try:
        wait_until(lambda: not rx.alive() or tool.port in path.rx.bound_ports(tool.ready_proto),
                   10, f"the {tool.name} receiver")
    except CheckFailed as e:
        raise TrialError(str(e)) from None
    if not rx.alive():
        raise TrialError(f"{tool.name} receiver ended: {rx.err_text()}")
    return rx


def _start_sender(path, tool, payload, rate, run_s, cpus=None):
    argv = tool.sender_argv(path, payload, rate, run_s)
    return path.spawn(path.tx, _pinned(argv, cpus), run_s + SPARE_S)


def _finish_pair(tool, payload, tx, rx, run_s):
    rc = tx.finish(run_s + SPARE_S)
    if rc != 0:
        rx.finish(5, tool.receiver_stop_signal or signal.SIGTERM)
        raise TrialError(f"{tool.name} sender exit {rc}: {tx.err_text()}")
    # Let the receiver drain its queue and print its last report.
    time.sleep(0.3)
    rx.finish(10, tool.receiver_stop_signal)
    figures = tool.sender_figures(tx.text(), payload)
    figures.update(tool.receiver_figures(rx.text(), tx.text()))
    return figures


def receive_buffer(path, port):
    """The receive buffer size (skmem rb) and the drops (d) of the socket bound to port."""
    out = subprocess.run(path.rx.exec_argv(["ss", "-uamnH", f"sport = :{port}"]),
                         capture_output=True, text=True, timeout=10).stdout
    found = re.search(r"rb(\d+),.*,d(\d+)\)", out)
    return (int(found.group(1)), int(found.group(2))) if found else (None, None)


def max_rate(path, tool, payload, window_s, count_instructions=False):
    """The sender at its maximum rate into its receiver; figures over the middle window.
    Counting instructions slows every sender down (iperf's far more than ours), so a run that
    counts them is for its counts only, never for its rates."""
    run_s = WARMUP_S + window_s + TAIL_S
    rx = _start_receiver(path, tool, run_s + 5, getattr(tool, "rx_cpus", None) or RX_CPUS)
    try:
        return _max_rate_with(path, tool, payload, window_s, count_instructions, run_s, rx)
    finally:
        if hasattr(tool, "after_run"):
            tool.after_run(path)


def _max_rate_with(path, tool, payload, window_s, count_instructions, run_s, rx):
    # A tool may set the path up around its own receiver first (ThreadedNapi).
    if hasattr(tool, "before_sender"):
        tool.before_sender(path)
    before = probes.Sample(path, {})
    tx = _start_sender(path, tool, payload, 0, run_s,
                       getattr(tool, "tx_cpus", None) or TX_CPUS)
    pids = {"tx": tx.pid, "rx": rx.pid}
    time.sleep(WARMUP_S)
    perf = None
    if count_instructions and counters.available():
        perf = counters.Attached(path.lab, tx.pid, run_s + SPARE_S)
    first = probes.Sample(path, pids)
    rcvbuf, _ = receive_buffer(path, tool.port)
    time.sleep(max(0.0, window_s - (time.monotonic() - first.at)))
    last = probes.Sample(path, pids)
    counts = perf.read() if perf else {}
    figures = probes.window_figures(first, last)
    figures["rx_socket_rcvbuf"] = rcvbuf
    figures["rx_threads"] = getattr(tool, "rx_threads", 1)
    figures.update(counts)
    figures.update(_finish_pair(tool, payload, tx, rx, run_s))
    # The whole run too, start and drain included: what the receiver's own loss figure covers.
    whole = probes.window_figures(before, probes.Sample(path, {}))
    figures["run_kernel_sent"] = whole["kernel_sent"]
    figures["run_rcvbuf_errors"] = whole["rcvbuf_errors"]
    figures["run_rcvbuf_errors_pct"] = whole["rcvbuf_errors_pct"]
    return figures


def idle_receiver(path, tool, window_s):
    """The receiver with nothing arriving: its CPU share over window_s seconds."""
    rx = _start_receiver(path, tool, WARMUP_S + window_s + 5)
    time.sleep(WARMUP_S)
    first = probes.Sample(path, {"rx": rx.pid})
    time.sleep(window_s)
    last = probes.Sample(path, {"rx": rx.pid})
    rx.finish(10, tool.receiver_stop_signal)
    window = probes.window_figures(first, last)
    return {"rx_cpu_pct": window["rx_cpu_pct"], "rx_peak_rss_kib": window["rx_peak_rss_kib"]}


def pacing(path, tool, payload, rate, window_s):
    """The sender paced at rate; the achieved rate from the arrival times in the receiver's
    namespace, fitted over window_s seconds after the first datagram."""
    run_s = WARMUP_S + window_s + TAIL_S
    rx = _start_receiver(path, tool, run_s + 5)
    cap = path.lab.capture(path.rx, path.capture_if, path.lab.scratch_file(".pcap"),
                           run_s + SPARE_S, bpf=f"udp dst port {tool.port}", snaplen=64,
                           buffer_mib=64)
    tx = _start_sender(path, tool, payload, rate, run_s)
    pids = {"tx": tx.pid, "rx": rx.pid}
    time.sleep(WARMUP_S)
    first = probes.Sample(path, pids)
    time.sleep(max(0.0, window_s - (time.monotonic() - first.at)))
    last = probes.Sample(path, pids)
    try:
        figures = _finish_pair(tool, payload, tx, rx, run_s)
    finally:
        cap_report = cap.stop()
    times = [frame.time for frame in read_pcap(cap.path)]
    os.remove(cap.path)
    achieved, counted = capture.fitted_rate(times, 0.25, window_s)
    window = probes.window_figures(first, last)
    figures.update({
        "target_per_s": rate,
        "captured": len(times),
        "fit_datagrams": counted,
        "achieved_per_s": achieved,
        "error_pct": None if achieved is None else 100.0 * (achieved - rate) / rate,
        "kernel_received_per_s": window["kernel_received_per_s"],
        "tx_cpu_pct": window["tx_cpu_pct"],
        "rx_cpu_pct": window["rx_cpu_pct"],
        "tx_peak_rss_kib": window["tx_peak_rss_kib"],
        "capture_report": cap_report,
    })
    return figures
