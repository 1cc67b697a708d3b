#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""A fleet watched by a real Prometheus server: three receivers, each in a host of its own and
fed by a transmitter over its own veth link, serve --metrics on their link address; the server,
started here with a scrape configuration of its own, scrapes them every second. After the run
each receiver's datagram counter, as the server's HTTP API gives it, equals the sum of the
datagrams that receiver printed, and its summary line."""

import json
import os
import shutil
import subprocess
import time
import urllib.parse
import urllib.request

import quillmere_lab
import traffic
from quillmere_lab import check, note, variants

SECONDS = 5
SIZE = 1518
RATES = [500, 1000, 2000]
METRICS_PORT = 9464
WEB = "127.0.0.1:9090"  # the server's own API, on the loopback of the host it runs in
CONFIG = """global:
  scrape_interval: 1s
  scrape_timeout: 1s
  evaluation_interval: 1s
scrape_configs:
  - job_name: quillmere
    static_configs:
      - targets: [{targets}]
"""


def prometheus_binary():
    return shutil.which("prometheus", path=os.environ.get("PATH", "") + ":/usr/bin:/usr/sbin")


# Straight to the server: never through a proxy that the environment may name.
OPENER = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def api(host, query):
    """One instant query, made from inside host: {instance: (sample time, value)}."""
    url = f"http://{WEB}/api/v1/query?" + urllib.parse.urlencode({"query": query})
    with host.enter():
        with OPENER.open(url, timeout=5) as reply:
            answer = json.load(reply)
    check(answer.get("status") == "success", f"{query}: {answer}")
    return {r["metric"].get("instance"): float(r["value"][1]) for r in answer["data"]["result"]}


def wait_ready(host, server, limit=30):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        check(server.popen.poll() is None, f"prometheus ended: {server.err[-3:]}")
        try:
            with host.enter():
                with OPENER.open(f"http://{WEB}/-/ready", timeout=1) as reply:
                    if reply.status == 200:
                        return
        except OSError:
            pass
        time.sleep(0.1)
    raise quillmere_lab.CheckFailed(f"prometheus not ready within {limit} s: {server.err[-3:]}")


def wait_scraped(host, instances, limit=30):
    deadline = time.monotonic() + limit
    while True:
        up = api(host, "up")
        if all(up.get(i) == 1 for i in instances):
            return
        check(time.monotonic() < deadline, f"not every receiver scraped within {limit} s: {up}")
        time.sleep(0.2)


def printed_datagrams(proc):
    """The sum of the interval lines' datagrams, which the run's summary line must repeat."""
    total, summary = 0, None
    for _, line in proc.lines:
        fields = json.loads(line)
        if fields.get("summary"):
            summary = fields["datagrams"]
        elif "datagrams" in fields:
            total += fields["datagrams"]
    check(summary == total, f"the summary says {summary} datagrams, the lines {total}")
    return total


def setup(lab):
    args = traffic.options()
    server_bin = prometheus_binary()
    version = subprocess.run([args.cli, "--version"], capture_output=True,
                                    text=True).stdout.split()[-1]

    # One transmitting host with a link to each receiving host: 10.77.k.1 <-> 10.77.k.2.
    # The server runs in the transmitting host and reaches every receiver over its link.
    tx = lab.host("tx")
    receivers = []
    for k in range(1, len(RATES) + 1):
        rx = lab.host(f"rx{k}")
        lab.link(tx, f"eth{k}", f"10.77.{k}.1/24", rx, "eth0", f"10.77.{k}.2/24")
        lab.neighbour(tx, f"eth{k}", f"10.77.{k}.2", rx, "eth0")
        lab.neighbour(rx, "eth0", f"10.77.{k}.1", tx, f"eth{k}")
        receivers.append((rx, f"10.77.{k}.2"))

    scratch = lab.scratch()
    config = os.path.join(scratch, "prometheus.yml")
    targets = ", ".join(f"'{addr}:{METRICS_PORT}'" for _, addr in receivers)
    with open(config, "w") as f:
        f.write(CONFIG.format(targets=targets))
    limit = SECONDS + 60
    server = lab.spawn(tx, [server_bin, f"--config.file={config}",
                            f"--storage.tsdb.path={os.path.join(scratch, 'tsdb')}",
                            f"--web.listen-address={WEB}", "--log.level=warn"], limit)
    wait_ready(tx, server)
    return traffic.Env(lab, args, tx=tx, receivers=receivers, limit=limit, version=version,
                       readings=None)


def fleet_scraped(env):
    lab, args, tx, receivers, limit = env.lab, env.args, env.tx, env.receivers, env.limit
    rxs = []
    for rx, addr in receivers:
        rxs.append(traffic.spawn(lab, rx, [args.cli, "rx", "--json", "--local", addr, "--metrics",
                                  f"{addr}:{METRICS_PORT}", "--duration", str(limit)], limit))
        rx.wait_bound(traffic.PORT)
    # The server takes up new targets only every few seconds: send once it scrapes them all.
    instances = [f"{addr}:{METRICS_PORT}" for _, addr in receivers]
    wait_scraped(tx, instances)
    txs = [traffic.spawn(lab, tx, [args.cli, "tx", "--json", "--size", str(SIZE), "--rate", str(rate),
                          "--dest", addr, "--duration", str(SECONDS)], SECONDS + 15)
           for (_, addr), rate in zip(receivers, RATES)]
    for t in txs:
        check(t.wait(SECONDS + 15) == 0, f"tx failed: {t.err[-3:]}")
    sent_until = time.monotonic()

    # A line with no datagram, begun after the last transmitter ended: every datagram of the
    # run is in the receiver's counter by then.
    deadline = time.monotonic() + 10
    for p in rxs:
        while not any(t - json.loads(l).get("ms", 0) / 1000 > sent_until and
                      json.loads(l).get("datagrams") == 0 for t, l in p.lines):
            check(time.monotonic() < deadline, f"rx printed no quiet interval: {p.err[-3:]}")
            time.sleep(0.05)
    settled = time.time()

    # Wait for a scrape of every receiver taken after that.
    deadline = time.monotonic() + 15
    while True:
        stamps = api(tx, "timestamp(quillmere_rx_datagrams_total)")
        if all(stamps.get(i, 0) > settled for i in instances):
            break
        check(time.monotonic() < deadline, f"no scrape after the run: {stamps}")
        time.sleep(0.2)
    counted = api(tx, "quillmere_rx_datagrams_total")
    # One sender each, and a veth link makes no duplicates: its series counts every datagram.
    from_sender = api(tx, "sum by (instance) (quillmere_rx_sender_received_total)")
    lost = api(tx, "quillmere_rx_lost_total + quillmere_rx_queue_drops_total")
    info = api(tx, f'quillmere_build_info{{version="{env.version}"}}')
    scrapes = api(tx, "count_over_time(up[5m])")

    for p in rxs:
        check(p.stop() == 0, f"rx failed: {p.err[-3:]}")
    env.readings = (rxs, txs, counted, from_sender, lost, info, scrapes)


@variants(*((f"rx{k + 1}", k) for k in range(len(RATES))))
def receiver_counted(env, k):
    check(env.readings, "the fleet was not scraped")
    rxs, txs, counted, from_sender, lost, info, scrapes = env.readings
    (rx, addr), p, t, rate = env.receivers[k], rxs[k], txs[k], RATES[k]
    instance = f"{addr}:{METRICS_PORT}"
    printed = printed_datagrams(p)
    note(f"{instance}: tx {rate}/s printed {printed_datagrams(t)}, rx printed {printed}, "
         f"prometheus {counted.get(instance):.0f} ({from_sender.get(instance):.0f} from "
         f"its sender, {lost.get(instance):.0f} lost or dropped) after "
         f"{scrapes.get(instance):.0f} scrapes")
    check(printed > 0, f"{instance}: received nothing")
    check(counted.get(instance) == printed,
          f"{instance}: prometheus has {counted.get(instance)}, rx printed {printed}")
    check(from_sender.get(instance) == printed,
          f"{instance}: its sender's series has {from_sender.get(instance)} of {printed}")
    check(info.get(instance) == 1,
          f"{instance}: no build info for version {env.version}: {info}")


if __name__ == "__main__":
    quillmere_lab.skip_unless_possible()
    if not prometheus_binary():
        print(f"SKIP: {os.path.basename(__file__)}: missing prometheus", flush=True)
        raise SystemExit(quillmere_lab.SKIP)
    quillmere_lab.main([fleet_scraped, receiver_counted], setup)
