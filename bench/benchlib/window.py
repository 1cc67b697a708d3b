# SPDX-License-Identifier: MIT
"""Peak memory of the window, shown on the offscreen platform."""

import os
import signal
import time

from . import probes, setup

SHOWN_S = 3.0


def find(build_dir):
    """The window's executable, built if it builds; None when there is none."""
    exe = os.path.join(build_dir, "app", "quillmere")
    setup.try_build(build_dir, "quillmere")
    return exe if os.path.exists(exe) else None


def peak_rss(exe, path, _cli):
    """VmHWM of the window after SHOWN_S seconds on screen. It runs inside the benchmark's own
    namespace, so nothing it might send leaves it."""
    if exe is None:
        return {"window_note": " (missing: no app/quillmere in the build)"}
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    proc = path.spawn(path.rx, [exe], SHOWN_S + 10, env=env)
    time.sleep(SHOWN_S)
    if not proc.alive():
        proc.finish(1)
        return {"window_note": f" (window ended at once: {proc.err_text()[:200]})"}
    peak = probes.peak_rss_kib(proc.pid)
    proc.finish(5, signal.SIGTERM)
    return {"window": peak / 1024.0, "window_note": " (shown idle, no run started)"}
