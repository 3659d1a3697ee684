#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Launcher latency when the preview application already runs: time from starting
# YroPreviewLaunch to the application recording the job notification, first on a quiet
# machine, then with many other processes running (the process list is walked once a run).
#
#   bench/launcher/run.sh [build-folder] [runs]
#   MORV_BENCH_PROCESSES  other processes to start (default 1000)
#
# Uses a private session bus in a temporary folder; every process it starts is stopped by its
# pid at the end.
set -euo pipefail

build=$(cd "${1:-${MORV_BUILD:-build}}" && pwd)
runs=${2:-20}
others=${MORV_BENCH_PROCESSES:-1000}
launcher="$build/bin/YroPreviewLaunch"
bundle="$build/apps/Torvi Yro Preview.app"
[[ -x $launcher && -d $bundle ]] || { echo "build YroPreviewLaunch and previewapp first" >&2; exit 1; }

work=$(mktemp -d)
sleepers=()
dbus_pid=""
app_pid=""
cleanup() {
  for pid in "${sleepers[@]}"; do kill "$pid" 2>/dev/null || true; done
  [[ -n $app_pid ]] && kill "$app_pid" 2>/dev/null || true
  [[ -n $dbus_pid ]] && kill "$dbus_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Private bus, test root with the installation folder, the application beside argument 0.
dbus-daemon --session --nofork --print-address --address="unix:path=$work/bus" >"$work/address" 2>"$work/dbus.log" &
dbus_pid=$!
for _ in $(seq 100); do [[ -s $work/address ]] && break; sleep 0.05; done
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/bus"
export MORV_ROOT="$work/root" MORV_PREVIEW_RECORD="$work/record"
mkdir -p "$MORV_ROOT/Library/Printers/Torvi/MORV/ConfigUIs" "$work/apps"
cp -a "$bundle" "$work/apps/"
"$work/apps/Torvi Yro Preview.app/Contents/MacOS/Torvi Yro Preview" &
app_pid=$!
for _ in $(seq 200); do grep -q '"event":"wakeup"' "$work/record" 2>/dev/null && break; sleep 0.05; done

options="com.apple.print.JobInfo.PMJobName=Report com.apple.print.PrintSettings.kPreviewMode..n.=1 com.apple.print.PrintSettings.kYroPreviewNotifName=YroJob copies=2"

# One series of runs; prints "label: min median mean max" in milliseconds.
series() {
  local label=$1 samples=()
  for i in $(seq "$runs"); do
    local pdf="/spool/$label-$i.pdf" t0 received=""
    t0=$(date +%s%N)
    (exec -a "$work/apps/Preview" "$launcher" Report "$options" "$pdf")
    for _ in $(seq 500); do
      received=$(grep -F "\"MORVExtraKitPDFPath\":\"$pdf\"" "$work/record" 2>/dev/null |
                 sed -n 's/.*"time_ns":\([0-9]*\).*/\1/p')
      [[ -n $received ]] && break
      sleep 0.01
    done
    [[ -n $received ]] || { echo "$label run $i: job not received" >&2; exit 1; }
    samples+=($(( (received - t0) / 1000 )))
  done
  printf '%s\n' "${samples[@]}" | sort -n | awk -v label="$label" -v n="$runs" '
    { v[NR] = $1; sum += $1 }
    END { printf "%-28s runs %d  min %.2f  median %.2f  mean %.2f  max %.2f ms\n",
          label, n, v[1] / 1000, v[int((n + 1) / 2)] / 1000, sum / n / 1000, v[n] / 1000 }'
}

echo "processes before: $(ls -d /proc/[0-9]* 2>/dev/null | wc -l)"
series "quiet"
for _ in $(seq "$others"); do sleep 600 & sleepers+=($!); done
echo "processes with others: $(ls -d /proc/[0-9]* 2>/dev/null | wc -l)"
series "with $others other processes"
