#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""A mesh of standing agents: five hosts on a bridge, each running quillmere-cli agent --mesh
from the same file (loss every few seconds toward each peer, latency all the time), one host's
link losing every 20th test datagram both ways (nftables on its bridge port), and a real
Prometheus server scraping every agent with the package's mesh rules (their holds shortened to
seconds). Through the server's HTTP API: the pairs across the lossy link show 5 %, the others 0;
the loss alert fires for exactly those pairs; a host taken down shows as failed runs toward it
and its own alert, not as loss. The agents' logs show that no host ever ran two loss tests at once, as sender or
receiver; a bad file read again keeps the schedule and a good one changes it."""

import json
import os
import re
import shutil
import signal
import time
import urllib.parse
import urllib.request

import quillmere_lab
import traffic
from quillmere_lab import check, note

HOSTS = [f"h{k}" for k in range(1, 6)]
LOSSY = "h5"
DOWN = "h4"
RELOADED = "h1"
PREFIX = "10.77.9"
HUB = f"{PREFIX}.254"
METRICS_PORT = 9464
WEB = f"{HUB}:9090"
EVERY = 20  # h5's link drops every 20th test datagram in each direction
# A round of 4 loss runs as sender and about as many as receiver, each half a second and its
# set-up: well within the repeat, so that every pair comes up every round.
REPEAT = 10
HOLD = "3s"  # the rules' holds of 10 minutes, for a test of a minute

# The switch's port toward h5, in each direction.
LOSS_RULE = f"""
table bridge qme {{
  chain forward {{
    type filter hook forward priority 0; policy accept;
    iifname "p-{LOSSY}" udp dport 1500 numgen inc mod {EVERY} 0 drop
    oifname "p-{LOSSY}" udp dport 1500 numgen inc mod {EVERY} 0 drop
  }}
}}
"""

CONFIG = """global:
  scrape_interval: 1s
  scrape_timeout: 1s
  evaluation_interval: 1s
rule_files: [{rules}]
scrape_configs:
  - job_name: mesh
    static_configs:
      - targets: [{targets}]
"""


def address(name):
    return f"{PREFIX}.{HOSTS.index(name) + 1}"


def mesh(members, repeat=REPEAT):
    return {
        "hosts": [{"name": h, "address": address(h)} for h in HOSTS],
        "retry": {"first": 0.3, "max": 2},
        "tests": [
            {"name": "loss", "type": "loss", "repeat": repeat, "slip": 1, "rate": 4000,
             "duration": 0.5, "size": 128},
            {"name": "rtt", "type": "latency", "rate": 20},
        ],
        "groups": [{"name": "all", "type": "mesh", "members": members,
                    "tests": ["loss", "rtt"]}],
    }


def write(path, document):
    with open(path + ".new", "w") as f:
        f.write(document if isinstance(document, str) else json.dumps(document, indent=1))
    os.rename(path + ".new", path)


# Straight to the server: never through a proxy that the environment may name.
OPENER = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def get(env, path):
    with env.hub.enter():
        with OPENER.open(f"http://{WEB}{path}", timeout=5) as reply:
            answer = json.load(reply)
    check(answer.get("status") == "success", f"{path}: {answer}")
    return answer["data"]


def query(env, promql):
    """An instant query: {(source, destination): value}."""
    data = get(env, "/api/v1/query?" + urllib.parse.urlencode({"query": promql}))
    return {(r["metric"].get("source"), r["metric"].get("destination")): float(r["value"][1])
            for r in data["result"]}


def firing(env, name):
    return {(a["labels"].get("source"), a["labels"].get("destination"))
            for a in get(env, "/api/v1/alerts")["alerts"]
            if a["labels"]["alertname"] == name and a["state"] == "firing"}


def scrape(env, name):
    """The agent's own page: {sample as written: value}."""
    with env.hosts[name].enter():
        with OPENER.open(f"http://{address(name)}:{METRICS_PORT}/metrics", timeout=5) as reply:
            page = reply.read().decode()
    return {line.rsplit(" ", 1)[0]: float(line.rsplit(" ", 1)[1])
            for line in page.splitlines() if line.startswith("quillmere_mesh_")}


def pairs(sources=HOSTS, destinations=HOSTS):
    return {(s, d) for s in sources for d in destinations if s != d}


def log(env, name):
    """An agent's log lines."""
    return [line for _, line in env.agents[name].lines]


def wait(env, what, done, limit, name=None):
    deadline = time.monotonic() + limit
    while not done():
        check(time.monotonic() < deadline, f"timed out after {limit} s waiting for {what}" +
              ("".join("\n" + l for l in log(env, name)[-12:]) if name else ""))
        check(env.server.alive(), f"prometheus ended: {env.server.err[-3:]}")
        time.sleep(0.5)


def setup(lab):
    args = traffic.options()
    server_bin = shutil.which("prometheus", path=os.environ.get("PATH", "") + ":/usr/bin")
    hub = lab.host("hub")
    hub.ip("link", "add", "br0", "type", "bridge")
    hub.ip("addr", "add", f"{HUB}/24", "dev", "br0")
    hosts = {}
    for name in HOSTS:
        h = lab.host(name)
        lab.link(hub, "p-" + name, None, h, "eth0", address(name) + "/24")
        hub.ip("link", "set", "p-" + name, "master", "br0")
        hosts[name] = h
    hub.ip("link", "set", "br0", "up")
    lab.nft(hub, LOSS_RULE)

    scratch = lab.scratch()
    key = os.path.join(scratch, "agent.key")
    quillmere_lab.hosts.run([args.cli, "agent", "--new-key", key])
    # The package's rules, their holds of minutes cut to seconds.
    top = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    with open(os.path.join(top, "prometheus", "quillmere-mesh-rules.yml")) as f:
        rules = re.sub(r"for: \d+m", f"for: {HOLD}", f.read())
    rules_path = os.path.join(scratch, "rules.yml")
    with open(rules_path, "w") as f:
        f.write(rules)
    config = os.path.join(scratch, "prometheus.yml")
    targets = ", ".join(f"'{address(h)}:{METRICS_PORT}'" for h in HOSTS)
    with open(config, "w") as f:
        f.write(CONFIG.format(rules=rules_path, targets=targets))
    limit = 240 if args.sanitized else 140
    server = lab.spawn(hub, [server_bin, f"--config.file={config}",
                             f"--storage.tsdb.path={os.path.join(scratch, 'tsdb')}",
                             f"--web.listen-address={WEB}", "--log.level=warn"], limit)
    # The same file on every host, each its own copy as configuration management puts it.
    agents, files = {}, {}
    for name in HOSTS:
        files[name] = os.path.join(scratch, f"mesh-{name}.json")
        write(files[name], mesh(HOSTS))
        # The log on standard output, each line kept with the time it came.
        agents[name] = lab.spawn(hosts[name], [
            "sh", "-c", 'exec "$0" "$@" 2>&1', args.cli, "agent", "--key-file", key, "--listen",
            f"{address(name)}:1501", "--mesh", files[name], "--metrics",
            f"{address(name)}:{METRICS_PORT}"], limit)
    env = traffic.Env(lab, args, hub=hub, hosts=hosts, agents=agents, files=files,
                      server=server, started=time.monotonic())
    wait(env, "prometheus to answer", lambda: ready(env), 30)
    return env


def ready(env):
    try:
        get(env, "/api/v1/query?query=up")
        return True
    except OSError:
        return False


def every_pair_measured(env):
    # Sanitized agents run slower, and their rounds with them.
    wait(env, "a loss result of every pair",
         lambda: set(query(env, "quillmere_mesh_loss_ratio")) == pairs(),
         120 if env.args.sanitized else 60)
    note(f"every pair's first loss result within {time.monotonic() - env.started:.1f} s")


def lossy_pairs_show_the_loss(env):
    loss = query(env, "quillmere_mesh_loss_ratio")
    for (s, d), value in sorted(loss.items()):
        note(f'quillmere_mesh_loss_ratio{{source="{s}",destination="{d}"}} {value:g}')
    lossy = {p for p in pairs() if LOSSY in p}
    for p, value in loss.items():
        if p in lossy:
            check(abs(value - 1 / EVERY) < 0.01, f"{p} across the lossy link: {value}")
        else:
            check(value == 0, f"{p} lost {value} on a clean path")


def alert_fires_for_exactly_those_pairs(env):
    lossy = {p for p in pairs() if LOSSY in p}
    wait(env, "the loss alert of every lossy pair",
         lambda: firing(env, "QuillmereMeshPairLoss") >= lossy, 30)
    fired = firing(env, "QuillmereMeshPairLoss")
    note("QuillmereMeshPairLoss firing for " +
         ", ".join(f"{s}->{d}" for s, d in sorted(fired)))
    check(fired == lossy, f"the alert fires for {sorted(fired)}, not {sorted(lossy)}")


def latency_beside(env):
    wait(env, "a round trip of every pair",
         lambda: set(query(env, 'quillmere_mesh_rtt_seconds{quantile="0.99"}')) == pairs(), 20)
    rtt = query(env, 'quillmere_mesh_rtt_seconds{quantile="0.99"}')
    note(f"p99 round trips {min(rtt.values()) * 1e3:.3f}..{max(rtt.values()) * 1e3:.3f} ms")
    check(all(0 < v < 0.1 for v in rtt.values()), f"round trips: {rtt}")


# The agent's log: its server's sessions and its mesh's own runs, in the order they happened.
SESSION = re.compile(r"^quillmere-cli agent: [\d.]+:\d+: (?:rx|tx|bidir) ")
MESH = re.compile(r"^quillmere-cli agent: mesh: (\S+ to \S+): (started|done|failed|busy)")


def heavy_at_once(lines):
    """The most loss or throughput runs this host held at once, as sender or receiver, and how
    many it ran of each."""
    held = most = sent = received = 0
    running = set()  # the mesh's runs started (a busy answer of its own has none)
    for line in lines:
        if SESSION.match(line):
            delta = -1 if re.search(r": ended, exit \d+", line) else 1
            received += delta > 0
        elif m := MESH.match(line):
            key, event = m.groups()
            if event == "started":
                running.add(key)
                delta = 1
            elif key in running:
                running.discard(key)
                delta = -1
                sent += event == "done"
            else:
                continue
        else:
            continue
        held += delta
        most = max(most, held)
    return most, sent, received


def no_host_ran_two_heavy_tests_at_once(env):
    # Every host sent and received, and the lock was put to the test: peers answered busy.
    busy = sum(bool(re.search(r"mesh: loss to \S+: busy \((?!" + name + r"\))", l))
               for name in HOSTS for l in log(env, name))
    note(f"{busy} busy answers from peers")
    check(busy > 0, "no peer was ever busy: the lock was not put to the test")
    for name in HOSTS:
        most, sent, received = heavy_at_once(log(env, name))
        note(f"{name}: {sent} loss runs sent, {received} received, at most {most} at once")
        check(sent >= 4 and received >= 4, f"{name} took too little part: {sent}, {received}")
        check(most == 1, f"{name} ran {most} heavy tests at once")


def host_down_shows_failed_runs_not_loss(env):
    down = env.agents[DOWN]
    stopping = time.monotonic()
    # To the agent itself: `timeout` around it would kill it 2 s after passing a signal on.
    os.kill(down.pid, signal.SIGTERM)
    code = down.wait(20)
    note(f"{DOWN}'s agent stopped in {time.monotonic() - stopping:.1f} s")
    check(code == 0, f"{DOWN}'s agent: exit {code}: {log(env, DOWN)[-3:]}")
    sources = [h for h in HOSTS if h != DOWN]
    toward = f'destination="{DOWN}"'
    failed = f'quillmere_mesh_last_run_succeeded{{{toward},test="loss"}} == 0'
    wait(env, f"failed runs toward {DOWN} from every source",
         lambda: set(query(env, failed)) == {(s, DOWN) for s in sources}, 40)
    note(f"{failed}: " + ", ".join(f"{s}->{d}" for s, d in sorted(query(env, failed))))
    failures = query(env, f"quillmere_mesh_failures_total{{{toward},test=\"loss\"}}")
    note(f"quillmere_mesh_failures_total{{{toward}}}: {failures}")
    check(all(v > 0 for v in failures.values()), f"failures toward {DOWN}: {failures}")
    loss = query(env, f"quillmere_mesh_loss_ratio{{{toward}}}")
    note(f"quillmere_mesh_loss_ratio{{{toward}}}: {loss or 'none'}")
    check(not loss, f"a loss toward a host that is down: {loss}")
    wait(env, f"the alert on {DOWN}",
         lambda: firing(env, "QuillmereMeshHostFailing") == {(None, DOWN)}, 30)
    check(not {p for p in firing(env, "QuillmereMeshPairLoss") if DOWN in p},
          "the loss alert fires for the host that is down")
    note(f"QuillmereMeshHostFailing firing for destination {DOWN} only")


def reload_keeps_a_bad_file_and_takes_a_good_one(env):
    agent, path = env.agents[RELOADED], env.files[RELOADED]
    lines = lambda: log(env, RELOADED)  # noqa: E731
    write(path, '{"hosts": [')
    os.kill(agent.pid, signal.SIGHUP)
    wait(env, "the refusal in the log",
         lambda: any(l.endswith(f"{path}: not JSON; the schedule in effect is kept")
                     for l in lines()), 10, RELOADED)
    check(agent.alive(), "the agent ended on SIGHUP")
    marker = len(lines())
    wait(env, "a run of the old schedule after the refusal",
         lambda: any(re.search(r"mesh: loss to h[235]: done", l) for l in lines()[marker:]), 30,
         RELOADED)
    page = scrape(env, RELOADED)
    check(page.get('quillmere_mesh_reloads_total{result="refused"}') == 1, f"reloads: {page}")
    # A good one: h3 out of the mesh, and a longer round.
    write(path, mesh([h for h in HOSTS if h != "h3"], repeat=REPEAT + 4))
    os.kill(agent.pid, signal.SIGHUP)
    wait(env, "the new plan in the log",
         lambda: any(f"{path} read again: {RELOADED} ({address(RELOADED)}): 6 tests toward "
                     "3 peers" in l for l in lines()), 10, RELOADED)
    page = scrape(env, RELOADED)
    expected = 'quillmere_mesh_expected_interval_seconds{destination="h2",source="h1",test="loss"}'
    check(page.get(expected) == REPEAT + 4 + 1, f"{expected}: {page.get(expected)}")
    check(not any('destination="h3"' in k for k in page), "h3's series after the reload")
    marker = len(lines())
    wait(env, "a run of the new schedule",
         lambda: any(re.search(r"mesh: loss to h[25]: done", l) for l in lines()[marker:]), 30,
         RELOADED)
    check(not any("to h3: started" in l for l in lines()[marker:]),
          "a test toward h3 after the reload")
    note(f"reload: refused, then {expected} {page.get(expected):g}, h3 gone")


if __name__ == "__main__":
    quillmere_lab.skip_unless_possible("nft")
    if not shutil.which("prometheus", path=os.environ.get("PATH", "") + ":/usr/bin"):
        print(f"SKIP: {os.path.basename(__file__)}: missing prometheus", flush=True)
        raise SystemExit(quillmere_lab.SKIP)
    quillmere_lab.main([every_pair_measured, lossy_pairs_show_the_loss,
                        alert_fires_for_exactly_those_pairs, latency_beside,
                        no_host_ran_two_heavy_tests_at_once, host_down_shows_failed_runs_not_loss,
                        reload_keeps_a_bad_file_and_takes_a_good_one], setup)
