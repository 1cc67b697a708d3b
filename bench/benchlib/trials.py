"""One timed run of a sender and its receiver on one path, and the figures it gives."""

import re
import signal
import subprocess
import time

from . import capture, counters, probes, procs

WARMUP_S = 0.5   # left out of every measured window: process start, socket set-up
TAIL_S = 0.5     # the sender runs this long past the window


class TrialError(RuntimeError):
    pass


def _start_receiver(path, tool, seconds):
    rx = procs.start(path.exec_argv(path.rx_ns, tool.receiver_argv(path, seconds)))
    probes.wait_until(lambda: rx.poll() is not None or
                      probes.is_bound(path, path.rx_ns, tool.ready_proto, tool.port),
                      10, f"the {tool.name} receiver")
    if rx.poll() is not None:
        raise TrialError(f"{tool.name} receiver ended: {rx.communicate()[1].strip()}")
    return rx


def _finish_pair(tool, payload, tx, rx, run_s):
    tx_out, tx_err = procs.finish(tx, run_s + 15)
    if tx.returncode != 0:
        procs.finish(rx, 5, tool.receiver_stop_signal or signal.SIGTERM)
        raise TrialError(f"{tool.name} sender exit {tx.returncode}: {tx_err.strip()}")
    # Let the receiver drain its queue and print its last report.
    time.sleep(0.3)
    rx_out, _ = procs.finish(rx, 10, tool.receiver_stop_signal)
    figures = tool.sender_figures(tx_out, payload)
    figures.update(tool.receiver_figures(rx_out, tx_out))
    return figures


def receive_buffer(path, port):
    """The receive buffer size (skmem rb) and the drops (d) of the socket bound to port."""
    out = subprocess.run(path.exec_argv(path.rx_ns, ["ss", "-uamnH", f"sport = :{port}"]),
                         capture_output=True, text=True).stdout
    found = re.search(r"rb(\d+),.*,d(\d+)\)", out)
    return (int(found.group(1)), int(found.group(2))) if found else (None, None)


def max_rate(path, tool, payload, window_s, count_instructions=False):
    """The sender at its maximum rate into its receiver; figures over the middle window.
    Counting instructions slows every sender down (iperf's far more than ours), so a run that
    counts them is for its counts only, never for its rates."""
    run_s = WARMUP_S + window_s + TAIL_S
    rx = _start_receiver(path, tool, run_s + 5)
    before = probes.Sample(path, {})
    tx = procs.start(path.exec_argv(path.tx_ns, tool.sender_argv(path, payload, 0, run_s)))
    pids = {"tx": tx.pid, "rx": rx.pid}
    time.sleep(WARMUP_S)
    perf = counters.Attached(tx.pid) if count_instructions and counters.available() else None
    first = probes.Sample(path, pids)
    rcvbuf, _ = receive_buffer(path, tool.port)
    time.sleep(window_s - (time.monotonic() - first.at))
    last = probes.Sample(path, pids)
    counts = perf.read() if perf else {}
    figures = probes.window_figures(first, last)
    figures["rx_socket_rcvbuf"] = rcvbuf
    figures.update(counts)
    figures.update(_finish_pair(tool, payload, tx, rx, run_s))
    # The whole run too, start and drain included: what the receiver's own loss figure covers.
    whole = probes.window_figures(before, probes.Sample(path, {}))
    figures["run_kernel_sent"] = whole["kernel_sent"]
    figures["run_rcvbuf_errors"] = whole["rcvbuf_errors"]
    figures["run_rcvbuf_errors_pct"] = whole["rcvbuf_errors_pct"]
    return figures


def pacing(path, tool, payload, rate, window_s):
    """The sender paced at rate; the achieved rate from the arrival times in the receiver's
    namespace, fitted over window_s seconds after the first datagram."""
    run_s = WARMUP_S + window_s + TAIL_S
    rx = _start_receiver(path, tool, run_s + 5)
    cap = capture.Capture(path, tool.port, procs.scratch_file(".pcap"))
    tx = procs.start(path.exec_argv(path.tx_ns, tool.sender_argv(path, payload, rate, run_s)))
    pids = {"tx": tx.pid}
    time.sleep(WARMUP_S)
    first = probes.Sample(path, pids)
    time.sleep(window_s - (time.monotonic() - first.at))
    last = probes.Sample(path, pids)
    try:
        figures = _finish_pair(tool, payload, tx, rx, run_s)
    finally:
        times, cap_report = cap.stop()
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
        "tx_peak_rss_kib": window["tx_peak_rss_kib"],
        "capture_report": cap_report,
    })
    return figures
