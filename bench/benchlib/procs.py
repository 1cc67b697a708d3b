"""Child processes of a benchmark: every one is tracked and ended on every exit path."""

import os
import signal
import subprocess
import sys
import tempfile

_running = []
_scratch_files = []


def scratch_file(suffix):
    """A temporary file that stop_all() removes if its user has not."""
    fd, name = tempfile.mkstemp(prefix="qmb-", suffix=suffix)
    os.close(fd)
    _scratch_files.append(name)
    return name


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
    for name in _scratch_files:
        if os.path.exists(name):
            os.remove(name)
    _scratch_files.clear()


def _exit_on_signal(signum, _frame):
    # Turned into SystemExit so that every finally block (namespaces, children) runs.
    sys.exit(128 + signum)


def exit_cleanly_on_signals():
    # SIGINT too: a shell starts background jobs with it ignored, and Ctrl-C must still clean up.
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, _exit_on_signal)
