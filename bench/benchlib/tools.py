# SPDX-License-Identifier: MIT
"""The senders and receivers compared: their command lines and how to read their own figures."""

import json
import signal

FRAME_OVERHEAD = 46  # Ethernet + IPv4 + UDP bytes counted on top of our payload
OUR_PORT = 1500


def _json_lines(text):
    """The interval lines; a run's start record and summary line are left out."""
    rows = []
    for line in text.splitlines():
        line = line.strip()
        if line.startswith("{"):
            row = json.loads(line)
            if not row.get("summary") and not row.get("start"):
                rows.append(row)
    return rows


class Ours:
    """quillmere-cli: tx as the sender, rx as the receiver."""

    name = "ours"
    port = OUR_PORT
    ready_proto = "udp"
    receiver_stop_signal = signal.SIGINT

    def __init__(self, cli):
        self.cli = cli

    def receiver_argv(self, path, seconds):
        return [self.cli, "rx", "--local", path.dest, "--refresh", "1", "--json",
                "--duration", f"{seconds:g}"]

    def sender_argv(self, path, payload, rate, seconds):
        return [self.cli, "tx", "--size", str(payload + FRAME_OVERHEAD), "--rate", str(rate),
                "--refresh", "1", "--dest", path.dest, "--duration", f"{seconds:g}", "--json"]

    @staticmethod
    def sender_figures(out, _payload):
        rows = [r for r in _json_lines(out) if r.get("mode") == "tx"]
        sent = sum(r["datagrams"] for r in rows)
        seconds = sum(r["ms"] for r in rows) / 1000.0
        return {"own_sent": sent, "own_seconds": seconds,
                "own_sent_per_s": sent / seconds if seconds else None}

    @staticmethod
    def receiver_figures(out, _sender_out):
        rows = [r for r in _json_lines(out) if r.get("mode") == "rx" and r["datagrams"] > 0]
        received = lost = 0.0
        for r in rows:
            received += r["datagrams"]
            # The loss is a share of the numbered span, so the span holds d / (1 - L) datagrams.
            lost += r["datagrams"] * r["loss_pct"] / (100.0 - r["loss_pct"])
        # The first and the last interval with traffic are only partly covered by the sender.
        full = rows[1:-1]
        full_ms = sum(r["ms"] for r in full)
        return {"own_received": int(received),
                "own_received_per_s":
                    1000.0 * sum(r["datagrams"] for r in full) / full_ms if full_ms else None,
                "own_loss_pct": 100.0 * lost / (received + lost) if received else None}


class OursWith(Ours):
    """quillmere-cli with options of its faster paths on either side, e.g. tx --gso into
    rx --gro."""

    def __init__(self, cli, name, tx_options, rx_options=(), tx_cpus=None, rx_cpus=None):
        super().__init__(cli)
        self.name = name
        self.tx_options = list(tx_options)
        self.rx_options = list(rx_options)
        # CPUs of their own for senders and receivers of several threads (None: the default).
        self.tx_cpus = tx_cpus
        self.rx_cpus = rx_cpus
        threads = self.rx_options[self.rx_options.index("--threads") + 1] \
            if "--threads" in self.rx_options else "1"
        self.rx_threads = int(threads)

    def receiver_argv(self, path, seconds):
        return super().receiver_argv(path, seconds) + self.rx_options

    def sender_argv(self, path, payload, rate, seconds):
        return super().sender_argv(path, payload, rate, seconds) + self.tx_options


class SendLoop(Ours):
    """The reference loop as the sender, quillmere-cli rx (with rx_options) as its receiver;
    gso > 0: buffers of that many datagrams cut by the kernel."""

    def __init__(self, cli, sendloop, connect=False, gso=0, rx_options=(), name=None):
        super().__init__(cli)
        self.sendloop = sendloop
        self.connect = connect
        self.gso = gso
        self.rx_options = list(rx_options)
        self.name = name or ("ref+connect" if connect else "ref")

    def receiver_argv(self, path, seconds):
        return super().receiver_argv(path, seconds) + self.rx_options

    def sender_argv(self, path, payload, rate, seconds):
        assert rate == 0, "the reference loop only sends as fast as it can"
        return [self.sendloop, "--dest", path.dest, "--payload", str(payload),
                "--duration", f"{seconds:g}", "--connect", "1" if self.connect else "0",
                "--gso", str(self.gso)]

    @staticmethod
    def sender_figures(out, _payload):
        r = _json_lines(out)[-1]
        return {"own_sent": r["datagrams"], "own_seconds": r["seconds"],
                "own_sent_per_s": r["datagrams"] / r["seconds"]}


class PaceFloor(SendLoop):
    """The floor of a paced sender of one-millisecond bursts as the sender (one
    clock_nanosleep and one sendmmsg a millisecond), quillmere-cli rx as its receiver."""

    def __init__(self, cli, sendloop):
        super().__init__(cli, sendloop, True, name="floor")

    def sender_argv(self, path, payload, rate, seconds):
        return [self.sendloop, "--dest", path.dest, "--payload", str(payload), "--duration",
                f"{seconds:g}", "--connect", "1", "--rate", str(rate)]


class Iperf3:
    name = "iperf3"
    port = 5201
    ready_proto = "tcp"
    receiver_stop_signal = None  # a one-off server ends after its test

    def receiver_argv(self, _path, _seconds):
        return ["iperf3", "-s", "-p", str(self.port), "-1", "-J"]

    def sender_argv(self, path, payload, rate, seconds):
        # iperf3 counts the bit rate over the UDP payload.
        bitrate = "0" if rate == 0 else str(rate * payload * 8)
        return ["iperf3", "-c", path.dest, "-p", str(self.port), "-u", "-b", bitrate, "-l",
                str(payload), "-t", str(int(round(seconds))), "-J"]

    @staticmethod
    def sender_figures(out, _payload):
        total = json.loads(out)["end"]["sum"]
        return {"own_sent": total["packets"], "own_seconds": total["seconds"],
                "own_sent_per_s": total["packets"] / total["seconds"]}

    @staticmethod
    def receiver_figures(_out, sender_out):
        # The client's report carries the server's count of lost datagrams.
        total = json.loads(sender_out)["end"]["sum"]
        return {"own_received": total["packets"] - total["lost_packets"],
                "own_loss_pct": total["lost_percent"]}


class Iperf2:
    name = "iperf"
    port = 5001
    ready_proto = "udp"
    receiver_stop_signal = signal.SIGINT

    def receiver_argv(self, _path, _seconds):
        return ["iperf", "-s", "-u", "-p", str(self.port), "-y", "C"]

    def sender_argv(self, path, payload, rate, seconds):
        bitrate = "100G" if rate == 0 else f"{rate}pps"
        return ["iperf", "-c", path.dest, "-p", str(self.port), "-u", "-b", bitrate, "-l",
                str(payload), "-t", f"{seconds:g}", "-y", "C"]

    def _csv(self, out):
        return [line.split(",") for line in out.splitlines() if line.count(",") >= 8]

    def sender_figures(self, out, payload):
        # The first line is the client's own report: ...,interval,bytes,bits/s
        row = self._csv(out)[0]
        start, end = (float(x) for x in row[6].split("-"))
        sent = int(row[7]) // payload
        return {"own_sent": sent, "own_seconds": end - start,
                "own_sent_per_s": sent / (end - start)}

    def receiver_figures(self, out, _sender_out):
        rows = [r for r in self._csv(out) if len(r) >= 13]
        if not rows:
            return {"own_received": None, "own_loss_pct": None}
        lost, total, pct = int(rows[-1][10]), int(rows[-1][11]), float(rows[-1][12])
        return {"own_received": total - lost, "own_loss_pct": pct}
