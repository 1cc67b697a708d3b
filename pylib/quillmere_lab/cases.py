# SPDX-License-Identifier: MIT
"""The cases of one test script, each reporting its own result, the run going on after a failure.

A case is a function of the script's environment (what its setup made). Each prints one TAP
line, "ok 3 loss[every-8]" or "not ok 3 loss[every-8]" with the failed check as a comment after
it; a case that cannot run here raises Skip and reports "ok N name # SKIP why". What a case
changes it undoes beside the change, with defer(): the deferred calls run when the case ends,
last first, however it ends. Named variants run one case over a table:

    @variants(("every-8", 8), ("every-25", 25))
    def loss(env, n):
        env.lab.nft(env.rx, rule(n))
        defer(env.lab.nft, env.rx, FLUSH)
        check(..., "what went wrong")

    main([loss, jitter], setup=lambda lab: Env(lab))
"""

import os
import sys
import traceback

from .checks import SKIP, CheckFailed


class Skip(Exception):
    """A case that cannot run on this machine; its message says why."""


class _Deferred:
    def __init__(self, queue, call):
        self._queue, self._call = queue, call

    def run(self):
        """Runs the call now rather than at the end of the case."""
        self.cancel()
        self._call()

    def cancel(self):
        if self in self._queue:
            self._queue.remove(self)


# The run's own queue at the bottom (calls deferred by the setup), the running case's on top.
_queues = [[]]


def defer(func, *args, **kwargs):
    """Calls func(*args, **kwargs) when the running case ends (outside a case: when the run
    ends), after the calls deferred later; returns a handle with run() and cancel()."""
    handle = _Deferred(_queues[-1], lambda: func(*args, **kwargs))
    _queues[-1].append(handle)
    return handle


def _flush(queue):
    """Runs a queue's calls, last first; the first failure, raised after all have run."""
    failure = None
    while queue:
        try:
            queue.pop()._call()
        except Exception as e:  # noqa: BLE001 - every clean-up runs, the first failure counts
            failure = failure or e
    if failure:
        raise failure


def variants(*table):
    """Runs the decorated case once for each row (name, *params) as case(env, *params), named
    "case[name]"."""
    def mark(case):
        case.variants = table
        return case
    return mark


def _expand(cases):
    for case in cases:
        table = getattr(case, "variants", None)
        if table is None:
            yield case.__name__, case, ()
        else:
            for name, *params in table:
                yield f"{case.__name__}[{name}]", case, params


def note(*objs):
    """A line of what a case saw, as a TAP comment."""
    print("#", *objs, flush=True)


def _comment(out, text):
    for line in str(text).splitlines() or [""]:
        print(f"# {line}", file=out)


def _verdict(call):
    """("pass", None), ("skip", why) or ("fail", why) of call()."""
    try:
        call()
    except Skip as e:
        return "skip", str(e)
    except CheckFailed as e:
        return "fail", str(e)
    except Exception:  # noqa: BLE001 - a fault of the script fails its case, not the run
        return "fail", traceback.format_exc().rstrip()
    return "pass", None


def _run_one(case, env, params):
    _queues.append([])
    try:
        verdict, why = _verdict(lambda: case(env, *params))
    finally:
        queue = _queues.pop()
        cleaned = _verdict(lambda: _flush(queue))
    if cleaned[0] == "fail" and verdict != "fail":
        return "fail", f"clean-up: {cleaned[1]}"
    return verdict, why


def run_cases(cases, env, out=None):
    """Runs each case (and each variant) with env, its deferred calls after it; prints TAP.
    Returns (passed, failed, skipped)."""
    out = out or sys.stdout
    expanded = list(_expand(cases))
    print("TAP version 13", file=out)
    print(f"1..{len(expanded)}", file=out, flush=True)
    totals = {"pass": 0, "fail": 0, "skip": 0}
    for number, (name, case, params) in enumerate(expanded, start=1):
        verdict, why = _run_one(case, env, params)
        totals[verdict] += 1
        if verdict == "skip":
            print(f"ok {number} {name} # SKIP {why}", file=out)
        else:
            print(f"{'not ' if verdict == 'fail' else ''}ok {number} {name}", file=out)
            if why:
                _comment(out, why)
        out.flush()
    print(f"# Totals: pass:{totals['pass']} fail:{totals['fail']} skip:{totals['skip']}",
          file=out, flush=True)
    return totals["pass"], totals["fail"], totals["skip"]


def exit_code(passed, failed, skipped):
    """1 when a case failed, SKIP when every case skipped, 0 otherwise."""
    if failed:
        return 1
    return SKIP if skipped and not passed else 0


def main(cases, setup=None):
    """Makes a Lab, runs setup(lab) (its result is every case's env; the lab itself without a
    setup), then the cases; exits with exit_code(). A failed setup bails out: no case runs."""
    from .hosts import Lab

    name = os.path.basename(sys.argv[0])
    with Lab() as lab:
        try:
            try:
                env = setup(lab) if setup else lab
            except CheckFailed as e:
                print(f"Bail out! {name}: setup: {e}", flush=True)
                sys.exit(1)
            result = run_cases(cases, env)
        finally:
            _flush(_queues[0])
    sys.exit(exit_code(*result))
