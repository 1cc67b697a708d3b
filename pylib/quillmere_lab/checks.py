# SPDX-License-Identifier: MIT
"""Failed checks and bounded waits."""

import time

SKIP = 77  # CTest's SKIP_RETURN_CODE


class CheckFailed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise CheckFailed(message)


def wait_until(predicate, limit, what, step=0.01):
    """Polls predicate until it holds; CheckFailed after limit seconds."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(step)
    raise CheckFailed(f"timed out after {limit} s waiting for {what}")
