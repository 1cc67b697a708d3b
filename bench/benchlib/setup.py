# SPDX-License-Identifier: MIT
"""What a benchmark needs before it measures: root, a release build, the tools, a results folder."""

import datetime
import os
import re
import subprocess
import sys

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEFAULT_BUILD = os.path.join(TOP, "build-bench")
DEFAULT_RESULTS = os.path.join(TOP, "bench-results")


def require_root():
    if os.geteuid() != 0:
        sys.exit("the benchmark makes network namespaces: run it as root")


def build(build_dir, targets):
    """Configures build_dir as a Release build if it is new and builds targets. A sanitizer
    build would measure the sanitizer, so it is refused."""
    cache = os.path.join(build_dir, "CMakeCache.txt")
    if not os.path.exists(cache):
        subprocess.run(["cmake", "-S", TOP, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
                        "-DBUILD_TESTING=OFF", "-DQUILLMERE_BENCH=ON"],
                       check=True, stdout=subprocess.DEVNULL)
    with open(cache) as f:
        text = f.read()
    sanitizer = re.search(r"^QUILLMERE_SANITIZE:\w+=(\S*)", text, re.M)
    build_type = re.search(r"^CMAKE_BUILD_TYPE:\w+=(\S*)", text, re.M)
    if sanitizer and sanitizer.group(1):
        sys.exit(f"{build_dir} is a {sanitizer.group(1)} sanitizer build: use another --build")
    if not build_type or build_type.group(1) not in ("Release", "RelWithDebInfo"):
        sys.exit(f"{build_dir} is not a Release or RelWithDebInfo build: use another --build")
    subprocess.run(["cmake", "--build", build_dir, "-j", str(os.cpu_count() or 2), "--target",
                    *targets], check=True, stdout=subprocess.DEVNULL)
    return build_type.group(1)


def try_build(build_dir, target):
    """Builds an optional target; False when it does not build."""
    done = subprocess.run(["cmake", "--build", build_dir, "-j", str(os.cpu_count() or 2),
                           "--target", target], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
    return done.returncode == 0


def install_missing():
    """Installs the Debian packages that building and the benchmarks need, where missing."""
    subprocess.run([os.path.join(TOP, "scripts", "install-deps"), "build", "bench"], check=True)


def results_folder(base, name):
    stamp = datetime.datetime.now(datetime.timezone.utc).strftime("%Y%m%dT%H%M%SZ")
    folder = os.path.join(base, f"{name}-{stamp}")
    os.makedirs(folder, exist_ok=True)
    return folder


def system_facts():
    def read(name):
        try:
            with open(name) as f:
                return f.read().strip()
        except OSError:
            return None

    return {
        "kernel": os.uname().release,
        "cpus": os.cpu_count(),
        "cpu_model": next((line.split(":", 1)[1].strip()
                           for line in (read("/proc/cpuinfo") or "").splitlines()
                           if line.startswith("model name")), None),
        "clocksource": read("/sys/devices/system/clocksource/clocksource0/current_clocksource"),
        "net.core.rmem_max": read("/proc/sys/net/core/rmem_max"),
        "net.core.rmem_default": read("/proc/sys/net/core/rmem_default"),
        "net.core.wmem_default": read("/proc/sys/net/core/wmem_default"),
        "loadavg": read("/proc/loadavg"),
        "iperf3": _version(["iperf3", "--version"]),
        "iperf": _version(["iperf", "--version"]),
    }


def _version(argv):
    try:
        done = subprocess.run(argv, capture_output=True, text=True, timeout=5)
    except (OSError, subprocess.TimeoutExpired):
        return None
    return (done.stdout + done.stderr).strip().splitlines()[0]
