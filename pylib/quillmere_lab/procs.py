# SPDX-License-Identifier: MIT
"""Bounded child processes whose output is kept line by line with its arrival time."""

import os
import signal
import subprocess
import sys
import threading
import time

from .checks import CheckFailed, wait_until


class Proc:
    """A child process in a session of its own. Each line of its stdout is kept with the
    monotonic time at which it arrived; on_line(t, line) runs at once in the reader thread,
    e.g. to read a counter. A context manager: leaving it kills what still runs."""

    def __init__(self, argv, on_line=None, env=None, bounded=False):
        self.argv = argv
        self.started = time.monotonic()
        self.ended = None
        self.popen = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, text=True, start_new_session=True,
                                      env=env)
        # argv runs under `timeout`, which forks it: pid then names the command itself.
        self._bounded = bounded
        self._pid = None
        self.lines = []
        self.err = []
        self._on_line = on_line
        self._threads = [threading.Thread(target=self._read_out, daemon=True),
                         threading.Thread(target=self._read_err, daemon=True)]
        for t in self._threads:
            t.start()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.kill()

    def _read_out(self):
        for line in self.popen.stdout:
            t = time.monotonic()
            self.lines.append((t, line.rstrip("\n")))
            if self._on_line:
                self._on_line(t, line)

    def _read_err(self):
        for line in self.popen.stderr:
            self.err.append(line.rstrip("\n"))

    @property
    def pid(self):
        """The command's own process id (not that of the `timeout` around it), once the
        command runs its own program."""
        if self._pid is None:
            self._pid = self.popen.pid
            if self._bounded:
                parent = self.popen.pid
                found = []

                def child_runs_its_program():
                    try:
                        with open(f"/proc/{parent}/task/{parent}/children") as f:
                            found[:] = f.read().split()
                        # Forked but not yet exec'd, the child still runs timeout itself.
                        return bool(found) and os.readlink(f"/proc/{found[0]}/exe") != \
                            os.readlink(f"/proc/{parent}/exe")
                    except FileNotFoundError:
                        return True  # ended

                wait_until(child_runs_its_program, 5, f"the command under {parent}")
                if found:
                    self._pid = int(found[0])
        return self._pid

    def alive(self):
        return self.popen.poll() is None

    def cpu_seconds(self):
        """User plus system time of the command so far, all its threads."""
        with open(f"/proc/{self.pid}/stat") as f:
            # Fields after the command name, which may hold blanks, start after its ')'.
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def text(self):
        """stdout so far, one text."""
        return "".join(line + "\n" for _, line in self.lines)

    def err_text(self):
        return "\n".join(self.err).strip()

    def _ended(self, rc):
        for t in self._threads:
            t.join(5)
        for stream in (self.popen.stdout, self.popen.stderr):
            if not any(t.is_alive() for t in self._threads):
                stream.close()
        if self.ended is None:
            self.ended = time.monotonic()
        return rc

    def wait(self, limit):
        """Waits for the end; returns the exit code. A process still running after limit
        seconds is killed and fails the check."""
        try:
            rc = self.popen.wait(limit)
        except subprocess.TimeoutExpired:
            self.kill()
            raise CheckFailed(f"still running after {limit} s: {' '.join(self.argv)}")
        return self._ended(rc)

    def wait_for(self, text, limit, stderr=False):
        """Waits until a line of stdout (or stderr) holds text."""
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            lines = self.err if stderr else [l for _, l in self.lines]
            if any(text in l for l in lines):
                return
            if self.popen.poll() is not None:
                break
            time.sleep(0.02)
        raise CheckFailed(f"no '{text}' from {' '.join(self.argv)}: {self.err[-3:]}")

    def finish(self, limit, sig=None):
        """Sends sig (if given) to the process alone, waits up to limit seconds, kills it
        after that; returns the exit code."""
        if sig is not None and self.alive():
            self.popen.send_signal(sig)
        try:
            rc = self.popen.wait(limit)
        except subprocess.TimeoutExpired:
            self.kill()
            rc = self.popen.returncode
        return self._ended(rc)

    def stop(self, limit=10):
        """Asks the process alone to end (a capture then writes its file out) and waits."""
        if self.alive():
            self.popen.send_signal(signal.SIGTERM)
        return self.wait(limit)

    def kill(self):
        if self.popen.poll() is None:
            try:
                os.killpg(self.popen.pid, signal.SIGTERM)
                self.popen.wait(3)
            except (ProcessLookupError, subprocess.TimeoutExpired):
                try:
                    os.killpg(self.popen.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                self.popen.wait()
        self._ended(self.popen.returncode)


def _exit_on_signal(signum, _frame):
    # Unwinds through every with-block and finally, which remove what they made.
    sys.exit(128 + signum)


HANDLED = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


def exit_cleanly_on_signals():
    """SIGINT, SIGTERM and SIGHUP end the program through SystemExit; returns the handlers
    they had. SIGINT too: a shell starts background jobs with it ignored, and Ctrl-C must
    still clean up."""
    return {sig: signal.signal(sig, _exit_on_signal) for sig in HANDLED}
