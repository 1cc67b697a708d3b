# SPDX-License-Identifier: MIT
"""Instructions per datagram of a running sender, from the CPU's counters (perf stat attached
for the measured window): a cost that, unlike a rate, does not move with the machine's load."""

import functools
import os
import signal
import subprocess

# net_dev_xmit fires once per datagram that the sender's own thread hands to the device, so the
# costs are divided by a count taken over exactly the same span.
EVENTS = "instructions:u,instructions:k,net:net_dev_xmit"


@functools.lru_cache(maxsize=1)
def available():
    try:
        done = subprocess.run(["perf", "stat", "-e", "instructions", "true"],
                              capture_output=True, timeout=10)
    except (OSError, subprocess.TimeoutExpired):
        return False
    return done.returncode == 0 and b"not supported" not in done.stderr


class Attached:
    """perf stat on pid from construction until read(), for limit seconds at most."""

    def __init__(self, lab, pid, limit):
        self.file_name = lab.scratch_file(".perf")
        self.proc = lab.spawn(None, ["perf", "stat", "-x", ",", "-e", EVENTS, "-o",
                                     self.file_name, "-p", str(pid)], limit)

    def read(self):
        """User and kernel instructions per datagram."""
        self.proc.finish(5, signal.SIGINT)
        counts = {}
        with open(self.file_name) as f:
            for line in f:
                fields = line.strip().split(",")
                if len(fields) > 2 and fields[0].replace(".", "").isdigit():
                    counts[fields[2]] = float(fields[0])
        os.remove(self.file_name)
        sent = counts.pop("net:net_dev_xmit", 0)
        if not sent:
            return {}
        return {"tx_" + event.replace(":", "_") + "_per_datagram": count / sent
                for event, count in counts.items()}
