#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""PreviewAgent's idle cost beside HandoffWatcher's, in one run (root: a private cupsd).

Usage: bench/agent/idle.py [build-folder] [--window S] [--jobs N]

Starts the CUPS test world (scripts/cups-world) with a preview queue made by
morv-setup-queue --preview, its cupsd at Debian's LogLevel warn, then measures, each over S seconds (default 30) of CPU time from
/proc/PID/schedstat scaled to an hour:
  1. cupsd alone (its own idle work: the baseline);
  2. PreviewAgent as user nobody, no jobs: the agent's own CPU, and cupsd's CPU minus the
     baseline (the scheduler's share of the agent's polls);
  3. HandoffWatcher as user nobody on an empty spool folder: the watcher's own CPU;
  4. the agent's latency: N jobs (default 6) held on the preview queue by nobody at random
     moments, each timed from lp's return to its option file in the spool folder.
"""
import random
import argparse
import os
import signal
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
WARMUP = 3.0


def cpu_ns(pid):
    with open(f"/proc/{pid}/schedstat") as f:
        return int(f.read().split()[0])


def window_cpu(pids, seconds):
    before = [cpu_ns(p) for p in pids]
    start = time.monotonic()
    time.sleep(seconds)
    elapsed = time.monotonic() - start
    return [(cpu_ns(p) - b) / 1e9 * 3600 / elapsed for p, b in zip(pids, before)]


def as_nobody(argv, env):
    return subprocess.Popen(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                             "--"] + argv, env=env)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.path.join(SOURCE, "build"))
    parser.add_argument("--window", type=float, default=30.0)
    parser.add_argument("--jobs", type=int, default=6)
    args = parser.parse_args()
    bin_dir = os.path.join(os.path.abspath(args.build), "bin")
    work = tempfile.mkdtemp(prefix="morv-agent-bench.")
    os.chmod(work, 0o755)
    world = os.path.join(work, "world")
    env = dict(os.environ, MORV_BIN_DIR=bin_dir)
    out = subprocess.run([os.path.join(SOURCE, "scripts/cups-world"), "start", world,
                          "--printer", "Plotter=0123456789abcdef"],
                         env=env, check=True, capture_output=True, text=True).stdout
    world_vars = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
    try:
        socket = world_vars["CUPS_SOCKET"]
        tool_env = dict(os.environ, CUPS_SERVER=socket, MORV_HELPER_DIR=bin_dir,
                        MORV_PPD_DIR=os.path.join(SOURCE, "cups"),
                        MORV_DATA_DIR=os.path.join(SOURCE, "tools/setup-queue"), HOME=work)
        subprocess.run([os.path.join(bin_dir, "morv-setup-queue"), "--preview", "plotter",
                        "morvbe://Plotter/0123456789abcdef/?fw"],
                       env=tool_env, check=True, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL)
        root = os.path.join(work, "root")
        spool = os.path.join(root, "Library/Caches/Torvi/MORV/YroPreview/Temp")
        os.makedirs(spool)
        for d in (root, os.path.dirname(spool)):
            os.chmod(d, 0o755)
        os.chmod(spool, 0o1777)
        # The world logs at debug level for the tests; a machine's cupsd logs at Debian's
        # default, warn, and the log is most of what a request costs the scheduler.
        conf = os.path.join(world, "etc/cupsd.conf")
        with open(conf) as f:
            text = f.read().replace("LogLevel debug", "LogLevel warn")
        with open(conf, "w") as f:
            f.write(text)
        cupsd = int(world_vars["CUPSD_PID"])
        os.kill(cupsd, signal.SIGHUP)
        time.sleep(WARMUP)
        baseline, = window_cpu([cupsd], args.window)

        # The agent's own temporary folder (queue descriptions, documents being converted).
        private = os.path.join(work, "nobody")
        os.mkdir(private, 0o700)
        os.chown(private, 65534, 65534)
        run_env = dict(os.environ, CUPS_SERVER=socket, CUPS_SERVERROOT=os.path.join(world, "etc"),
                       MORV_ROOT=root, TMPDIR=private, HOME="/nonexistent")
        agent = as_nobody([os.path.join(bin_dir, "PreviewAgent")], run_env)
        time.sleep(WARMUP)
        agent_cpu, cupsd_cpu = window_cpu([agent.pid, cupsd], args.window)

        document = os.path.join(work, "plan.pdf")
        with open(document, "wb") as f:
            f.write(b"%PDF-1.4\n%\xe2\xe3\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n")
        os.chmod(document, 0o644)
        latencies = []
        rng = random.Random(7)
        for _ in range(args.jobs):
            time.sleep(1.0 + rng.random() * 2.0)
            before = set(os.listdir(spool))
            subprocess.run(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                            "--", "lp", "-d", "plotter-preview", document], env=run_env,
                           check=True, stdout=subprocess.DEVNULL)
            held = time.monotonic()
            while not any(n.endswith(".plist") for n in set(os.listdir(spool)) - before):
                if time.monotonic() - held > 60:
                    break
                time.sleep(0.005)
            latencies.append(time.monotonic() - held)
        agent.terminate()
        agent.wait(timeout=30)

        watcher = as_nobody([os.path.join(bin_dir, "HandoffWatcher")], run_env)
        time.sleep(WARMUP)
        watcher_cpu, = window_cpu([watcher.pid], args.window)
        watcher.terminate()
        watcher.wait(timeout=30)
    finally:
        subprocess.run([os.path.join(SOURCE, "scripts/cups-world"), "stop", world], env=env)
        subprocess.run(["rm", "-rf", work])

    share = max(cupsd_cpu - baseline, 0.0)
    print(f"window {args.window:.0f} s each; CPU seconds per hour, idle (no jobs)")
    print(f"  cupsd alone (baseline)          {baseline:7.3f}")
    print(f"  PreviewAgent                    {agent_cpu:7.3f}")
    print(f"  cupsd's share of the agent      {share:7.3f}")
    print(f"  agent + scheduler share         {agent_cpu + share:7.3f}   (target < 2)")
    print(f"  HandoffWatcher (empty folder)   {watcher_cpu:7.3f}")
    if latencies:
        latencies.sort()
        print(f"held job to the spool folder, {len(latencies)} jobs: median "
              f"{latencies[len(latencies) // 2]:.2f} s, max {latencies[-1]:.2f} s (target < 2)")


if __name__ == "__main__":
    main()
