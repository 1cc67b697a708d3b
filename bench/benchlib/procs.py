"""Child processes of a benchmark: every one is tracked and ended on every exit path."""

import signal
import subprocess
import sys

_running = []


def start(argv, **kwargs):
    """Starts argv with its output captured as text; the process is ended by stop_all()."""
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            stdin=subprocess.DEVNULL, text=True, **kwargs)
    _running.append(proc)
    return proc


def finish(proc, timeout, sig=None):
    """Sends sig (if given), waits up to timeout, kills it after that; returns (stdout, stderr)."""
    if sig is not None and proc.poll() is None:
        proc.send_signal(sig)
    try:
        out, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        out, err = proc.communicate()
    if proc in _running:
        _running.remove(proc)
    return out, err


def stop_all():
    for proc in list(_running):
        finish(proc, 2.0, signal.SIGTERM)


def _exit_on_signal(signum, _frame):
    # Turned into SystemExit so that every finally block (namespaces, children) runs.
    sys.exit(128 + signum)


def exit_cleanly_on_signals():
    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, _exit_on_signal)
