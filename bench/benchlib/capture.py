# SPDX-License-Identifier: MIT
"""The rate that a run's arrival times show: a tool-independent measure of pacing."""


def fitted_rate(times, skip, span):
    """Datagrams per second over [first + skip, first + skip + span]: the slope of the count
    against the arrival time, so that bursts at the window's edges do not bias it."""
    if not times:
        return None, 0
    lo = times[0] + skip
    hi = lo + span
    window = [t - lo for t in times if lo <= t <= hi]
    n = len(window)
    if n < 3:
        return None, n
    mean_t = sum(window) / n
    mean_i = (n - 1) / 2.0
    cov = sum((t - mean_t) * (i - mean_i) for i, t in enumerate(window))
    var = sum((t - mean_t) ** 2 for t in window)
    return cov / var, n
