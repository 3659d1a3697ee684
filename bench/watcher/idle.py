#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""HandoffWatcher's idle cost and hand-off latency, with folder events and with every tick
scanning (MORV_WATCHER_NO_INOTIFY=1), side by side in one run.

Usage: bench/watcher/idle.py [build-folder] [--window S] [--drops N]

Idle CPU per hour at 0, 10,000 and 100,000 handled PDFs, and in a lived-in folder (10,000
handled PDFs, an option file whose PDF never came, another user's mode-0666 file): the watcher's CPU time (from
/proc/PID/schedstat, in ns) over a window of S seconds after its first scan, scaled to an
hour. With folder events that window holds only skipped ticks; the scans made regardless
(every 30 s, or rarer where one scan costs more than 1/3600 of that) are added from the cost
of one full scan, which the every-tick run measures: min(120 x scan, 1 s) per hour.
Latency: at 100,000 handled PDFs, N PDFs dropped (by rename) at random moments; the time
until the launcher stand-in has started, median and range.
"""
import argparse
import os
import random
import statistics
import subprocess
import tempfile
import time

FINDER_INFO = "user.com.apple.FinderInfo"
HANDLED = bytes([0x50, 0x44, 0x46, 0x20, 0, 0, 0, 0, 0, 0x0C] + [0] * 22)
COMPLETE = b"%PDF-1.4\n1 0 obj\n<<>>\nendobj\n%%EOF\n"


def cpu_ns(pid):
    with open(f"/proc/{pid}/schedstat") as f:
        return int(f.read().split()[0])


def make_root(parent, count, bin_dir, lived_in=False):
    root = tempfile.mkdtemp(dir=parent)
    spool = root + "/Library/Caches/Torvi/MORV/YroPreview/Temp/"
    launcher = root + "/Library/Printers/Torvi/MORV/YroPreview/YroPreviewLaunch"
    os.makedirs(spool)
    os.makedirs(os.path.dirname(launcher))
    os.symlink(os.path.join(bin_dir, "watcher_record_launch"), launcher)
    for i in range(count):
        fd = os.open(f"{spool}job-{i}.pdf", os.O_WRONLY | os.O_CREAT, 0o644)
        os.write(fd, COMPLETE)
        os.setxattr(fd, FINDER_INFO, HANDLED)
        os.close(fd)
    if lived_in:
        # An option file whose PDF never came, and a file another user dropped, writable by all.
        with open(spool + "orphan.plist", "w") as f:
            f.write("com.apple.print.PrintSettings.kPreviewMode..n.=1")
        fd = os.open(spool + "other.pdf", os.O_WRONLY | os.O_CREAT, 0o666)
        os.write(fd, b"junk")
        os.close(fd)
        os.chmod(spool + "other.pdf", 0o666)
        if os.geteuid() == 0:
            os.chown(spool + "other.pdf", 65534, 65534)
    return root, spool


def start(bin_dir, root, events):
    env = dict(os.environ, MORV_ROOT=root, MORV_TEST_LAUNCH_RECORD=root + "/record")
    env.pop("MORV_WATCHER_NO_INOTIFY", None)
    if not events:
        env["MORV_WATCHER_NO_INOTIFY"] = "1"
    return subprocess.Popen([os.path.join(bin_dir, "HandoffWatcher")], env=env)


def stop(proc):
    proc.terminate()
    proc.wait(timeout=30)


def idle_rate(bin_dir, root, events, window):
    """CPU seconds per hour over `window` seconds after the first scan."""
    proc = start(bin_dir, root, events)
    try:
        time.sleep(5)  # the first scan comes at 2 s
        before = cpu_ns(proc.pid)
        time.sleep(window)
        used = cpu_ns(proc.pid) - before
    finally:
        stop(proc)
    return used / 1e9 * 3600 / window


def latencies(bin_dir, root, spool, events, drops, rng):
    record = root + "/record"
    proc = start(bin_dir, root, events)
    found = []
    try:
        time.sleep(5)
        for i in range(drops):
            time.sleep(rng.uniform(0.5, 2.5))  # a random phase of the 2 s timer
            base = f"{spool}drop-{int(events)}-{i}"
            with open(base + ".plist", "w") as f:
                f.write("com.apple.print.PrintSettings.kPreviewMode..n.=1")
            with open(base + ".tmp", "wb") as f:
                f.write(COMPLETE)
            size = os.path.getsize(record) if os.path.exists(record) else 0
            dropped = time.monotonic()
            os.rename(base + ".tmp", base + ".pdf")
            while time.monotonic() - dropped < 20:
                if os.path.exists(record) and os.path.getsize(record) > size:
                    found.append(time.monotonic() - dropped)
                    break
                time.sleep(0.002)
            time.sleep(0.3)  # let the launcher end and the mark be set
    finally:
        stop(proc)
    return found


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?",
                        default=os.environ.get("MORV_BUILD", os.path.join(here, "../../build")))
    parser.add_argument("--window", type=float, default=16)
    parser.add_argument("--drops", type=int, default=8)
    opts = parser.parse_args()
    bin_dir = os.path.abspath(os.path.join(opts.build, "bin"))
    rng = random.Random(1)
    ok = True
    with tempfile.TemporaryDirectory(prefix="watcher-idle.") as parent:  # private, 0700
        for count, lived_in in ((0, False), (10000, False), (10000, True), (100000, False)):
            root, spool = make_root(parent, count, bin_dir, lived_in)
            every_tick = idle_rate(bin_dir, root, False, opts.window)
            ticks = idle_rate(bin_dir, root, True, opts.window)
            scan = every_tick / 1800  # CPU seconds of one tick that scans
            regardless = min(120 * scan, 1.0)
            total = ticks + regardless
            ok &= total < 2
            what = "handled PDFs" + (", an orphan option file, another user's 0666 file"
                                     if lived_in else "")
            print(f"{count:>6} {what}: every tick scans {every_tick:8.2f} s/h "
                  f"(one scan {scan * 1000:.1f} ms); with events {total:.3f} s/h "
                  f"(ticks {ticks:.3f} + scans made regardless {regardless:.3f})", flush=True)
        for events in (True, False):
            found = latencies(bin_dir, root, spool, events, opts.drops, rng)
            name = "with events" if events else "every tick scans"
            if len(found) < opts.drops:
                print(f"latency at 100000, {name}: only {len(found)} of {opts.drops} handed off")
                ok = False
                continue
            median = statistics.median(found)
            if events:
                ok &= median <= 1.1
            print(f"latency at 100000, {name}: median {median:.2f} s "
                  f"(min {min(found):.2f}, max {max(found):.2f}, {len(found)} drops)", flush=True)
    print("targets met (idle < 2 s/h each, median latency <= 1.1 s)" if ok
          else "targets missed (idle < 2 s/h each, median latency <= 1.1 s)")
    return 0 if ok else 1


if __name__ == "__main__":
    raise SystemExit(main())
