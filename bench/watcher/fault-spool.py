#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Fault injection: the spool folder changes while HandoffWatcher scans it.

Usage: bench/watcher/fault-spool.py [build-folder] [--rounds N] [--seed S]

Each round churns the folder for a few seconds while the watcher runs: complete jobs
appear, PDFs are written in pieces, jobs vanish right after they appear, PDFs are replaced by
folders, links to files outside and FIFOs, option files become FIFOs, PDFs are renamed, and
junk comes and goes. Then it waits a few polling intervals and checks that every job that
stayed was handed off exactly once, that nothing was handed off twice, that nothing outside
the folder was touched, and that the watcher still runs. At the end the watcher must stop on
SIGTERM with status 0 and nothing on standard error. Prints "N passed, M failed" last and
exits 1 when anything failed. Set MORV_WATCHER_NO_INOTIFY=1 to run the watcher without
folder events.
"""
import argparse
import os
import random
import signal
import stat
import subprocess
import sys
import tempfile
import time

FINDER_INFO = "user.com.apple.FinderInfo"
MODE_KEY = "com.apple.print.PrintSettings.kPreviewMode..n."
COMPLETE = b"%PDF-1.4\n1 0 obj\n<<>>\nendobj\n%%EOF\n"


class Results:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, ok, what):
        if ok:
            self.passed += 1
        else:
            self.failed += 1
            print("FAIL:", what, flush=True)


def marked(path):
    try:
        info = os.getxattr(path, FINDER_INFO, follow_symlinks=False)
    except OSError:
        return False
    return len(info) == 32 and (info[9] & 0x0E) == 0x0C


def launches(record):
    """PDF path -> number of launcher runs, from the stand-in's record."""
    try:
        with open(record, "rb") as f:
            fields = f.read().split(b"\0")
    except FileNotFoundError:
        return {}
    counts = {}
    i = 0
    while i < len(fields):
        if fields[i] == b"BEGIN" and i + 1 < len(fields):
            n = int(fields[i + 1])
            args = fields[i + 2:i + 2 + n]
            if len(args) == 4:
                pdf = args[3].decode(errors="replace")
                counts[pdf] = counts.get(pdf, 0) + 1
            i += 2 + n
        else:
            i += 1
    return counts


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def main():
    parser = argparse.ArgumentParser()
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("build", nargs="?",
                        default=os.environ.get("MORV_BUILD", os.path.join(here, "../../build")))
    parser.add_argument("--rounds", type=int, default=8)
    parser.add_argument("--seed", type=int, default=int(time.time()))
    opts = parser.parse_args()
    rng = random.Random(opts.seed)
    print(f"seed {opts.seed}, {opts.rounds} rounds", flush=True)

    bin_dir = os.path.abspath(os.path.join(opts.build, "bin"))
    res = Results()
    with tempfile.TemporaryDirectory(prefix="watcher-fault.") as root:  # private, 0700
        spool = root + "/Library/Caches/Torvi/MORV/YroPreview/Temp/"
        launcher = root + "/Library/Printers/Torvi/MORV/YroPreview/YroPreviewLaunch"
        outside = root + "/outside"
        record = root + "/launch.record"
        os.makedirs(spool)
        os.makedirs(os.path.dirname(launcher))
        os.makedirs(outside)
        os.symlink(os.path.join(bin_dir, "watcher_record_launch"), launcher)
        env = dict(os.environ, MORV_ROOT=root, MORV_TEST_LAUNCH_RECORD=record,
                   MORV_TEST_LAUNCH_DELAY_MS="20")
        watcher = subprocess.Popen([os.path.join(bin_dir, "HandoffWatcher")], env=env,
                                   stderr=subprocess.PIPE)
        try:
            for r in range(opts.rounds):
                run_round(r, rng, spool, outside, record, watcher, res)
        finally:
            if watcher.poll() is None:
                start = time.monotonic()
                watcher.send_signal(signal.SIGTERM)
                try:
                    status = watcher.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    watcher.kill()
                    status = watcher.wait()
                res.check(status == 0 and time.monotonic() - start < 5,
                          f"SIGTERM ends the watcher promptly with 0 (status {status})")
            else:
                res.check(False, f"watcher still running at the end (status {watcher.returncode})")
            err = watcher.stderr.read().decode(errors="replace")
            res.check(err == "", f"nothing on standard error: {err!r}")
    print(f"{res.passed} passed, {res.failed} failed", flush=True)
    return 1 if res.failed else 0


def run_round(r, rng, spool, outside, record, watcher, res):
    stable, slow, at_most_once, renamed, targets = [], [], [], [], []
    pending_slow = []
    churn_end = time.monotonic() + 3.0
    i = 0
    while time.monotonic() < churn_end:
        i += 1
        op = rng.randrange(8)
        base = spool + f"r{r}-{i}"
        if op == 0:  # a complete job that stays
            write(base + ".plist", f"{MODE_KEY}=1".encode())
            write(base + ".pdf", COMPLETE)
            stable.append(base + ".pdf")
        elif op == 1:  # written in pieces, completed later in the round
            write(base + ".plist", f"{MODE_KEY}=2".encode())
            write(base + ".pdf", COMPLETE[:10])
            pending_slow.append(base + ".pdf")
        elif op == 2:  # vanishes right after it appears
            write(base + ".plist", f"{MODE_KEY}=1".encode())
            write(base + ".pdf", COMPLETE)
            time.sleep(rng.random() * 0.05)
            for p in (base + ".pdf", base + ".plist"):
                try:
                    os.unlink(p)
                except FileNotFoundError:
                    pass
            at_most_once.append(base + ".pdf")
        elif op == 3:  # replaced by a folder, a link to a file outside, or a FIFO
            write(base + ".plist", f"{MODE_KEY}=1".encode())
            write(base + ".pdf", COMPLETE)
            time.sleep(rng.random() * 0.05)
            kind = rng.randrange(3)
            tmp = base + ".new"
            if kind == 0:
                os.mkdir(tmp)
                try:
                    os.unlink(base + ".pdf")
                except FileNotFoundError:
                    pass
                os.rename(tmp, base + ".pdf")
            elif kind == 1:
                target = outside + f"/r{r}-{i}.pdf"
                write(target, COMPLETE)
                targets.append(target)
                os.symlink(target, tmp)
                os.rename(tmp, base + ".pdf")
            else:
                os.mkfifo(tmp)
                os.rename(tmp, base + ".pdf")
            at_most_once.append(base + ".pdf")
        elif op == 4:  # option file is a FIFO: the job is handed off, nothing read
            os.mkfifo(base + ".plist")
            write(base + ".pdf", COMPLETE)
            stable.append(base + ".pdf")
        elif op == 5:  # renamed, perhaps while it is handed off
            write(base + ".plist", f"{MODE_KEY}=1".encode())
            write(base + ".pdf", COMPLETE)
            time.sleep(rng.random() * 0.05)
            os.rename(base + ".pdf", base + "-moved.pdf")
            renamed.append((base + ".pdf", base + "-moved.pdf"))
        elif op == 6:  # junk that comes and goes
            for k in range(rng.randrange(1, 30)):
                write(base + f"-junk{k}.txt", b"x")
            for k in range(rng.randrange(0, 30)):
                try:
                    os.unlink(base + f"-junk{k}.txt")
                except FileNotFoundError:
                    pass
        else:  # finish a PDF written in pieces
            if pending_slow:
                pdf = pending_slow.pop(rng.randrange(len(pending_slow)))
                with open(pdf, "ab") as f:
                    f.write(COMPLETE[10:])
                slow.append(pdf)
        time.sleep(rng.random() * 0.03)
    for pdf in pending_slow:
        with open(pdf, "ab") as f:
            f.write(COMPLETE[10:])
        slow.append(pdf)

    # Settle: three polling intervals for what stayed to be handed off and marked.
    settle_end = time.monotonic() + 6.5
    while time.monotonic() < settle_end:
        if all(marked(p) for p in stable + slow):
            break
        time.sleep(0.1)
    time.sleep(2.2)  # one more scan, which must add nothing
    counts = launches(record)
    for pdf in stable + slow:
        ok = counts.get(pdf, 0) == (0 if pdf in stable and is_fifo_job(pdf) else 1)
        res.check(ok and marked(pdf),
                  f"round {r}: {os.path.basename(pdf)} handed off once "
                  f"(launches {counts.get(pdf, 0)}, marked {marked(pdf)})")
    for pdf in at_most_once:
        res.check(counts.get(pdf, 0) <= 1,
                  f"round {r}: {os.path.basename(pdf)} at most once ({counts.get(pdf, 0)})")
    for old, new in renamed:
        n = counts.get(old, 0) + counts.get(new, 0)
        res.check(n <= 1 and marked(new), f"round {r}: renamed {os.path.basename(old)} "
                  f"handed off at most once and marked ({n})")
    for target in targets:
        with open(target, "rb") as f:
            same = f.read() == COMPLETE
        res.check(same and not marked(target), f"round {r}: {target} untouched")
    res.check(watcher.poll() is None, f"round {r}: watcher still running")


def is_fifo_job(pdf):
    try:
        return stat.S_ISFIFO(os.lstat(pdf[:-4] + ".plist").st_mode)
    except FileNotFoundError:
        return False


if __name__ == "__main__":
    sys.exit(main())
