#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# The preview application's rendering, side by side with poppler's own command in one run:
#
#   bench/preview/run.sh [build-folder] [runs]
#
# 1. First page on screen: the application already runs (under Xvfb, a private session bus);
#    a job notification for an A0 vector drawing of 50,000 line segments arrives; the time from
#    its arrival to the page painted at fit-to-window (the application's own trace,
#    MORV_PREVIEW_TRACE), against `pdftocairo -png -singlefile -scale-to-x W -scale-to-y H` of
#    the same page at the same pixel size, timed as a whole process. Interleaved, medians.
# 2. Memory: ten such A0 jobs open at once; the application's resident memory (VmRSS, VmHWM).
#
# Every process it starts is stopped by its pid at the end.
set -euo pipefail

build=$(cd "${1:-${MORV_BUILD:-build}}" && pwd)
runs=${2:-9}
bundle="$build/yropreview/Torvi Yro Preview.app"
make_plot="$build/bin/make_plot"
[[ -d $bundle && -x $make_plot ]] || { echo "build yropreview and make_plot first" >&2; exit 1; }

work=$(mktemp -d)
xvfb_pid="" dbus_pid="" app_pid=""
cleanup() {
  for pid in $app_pid $dbus_pid $xvfb_pid; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb on a display it picks itself, a private bus, the spool folder of a test root.
exec 3> >(cat >"$work/display")
Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 2>"$work/xvfb.log" &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 200); do [[ -s $work/display ]] && break; sleep 0.05; done
export DISPLAY=":$(head -1 "$work/display")"
dbus-daemon --session --nofork --print-address --address="unix:path=$work/bus" >"$work/address" 2>"$work/dbus.log" &
dbus_pid=$!
for _ in $(seq 100); do [[ -s $work/address ]] && break; sleep 0.05; done
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/bus"
export GDK_BACKEND=x11 GSK_RENDERER=cairo GTK_A11Y=none NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory
export MORV_ROOT="$work/root" MORV_PREVIEW_TRACE="$work/trace" XDG_RUNTIME_DIR="$work/runtime"
spool="$MORV_ROOT/Library/Caches/Torvi/MORV/YroPreview/Temp"
mkdir -p "$spool" "$work/runtime"
chmod 700 "$work/runtime"
"$make_plot" "$spool/a0.pdf" 841 1189 50000
echo "A0 drawing: $(stat -c %s "$spool/a0.pdf") bytes, 50,000 segments"

"$bundle/Contents/MacOS/Torvi Yro Preview" 2>"$work/app.log" &
app_pid=$!
for _ in $(seq 200); do
  gdbus call --session --dest org.morv.YroPreview --object-path /org/morv/YroPreview \
    --method org.gtk.Actions.List >/dev/null 2>&1 && break
  sleep 0.05
done

post() {  # post JOB-ID PDF: the job notification as the launcher sends it
  gdbus emit --session --object-path /org/morv/DistributedNotificationCenter \
    --signal org.morv.DistributedNotificationCenter.Notification \
    MORVYroPreviewNotification MORVExtraKitLaunchObserver \
    "{'MORVExtraKitDocumentName': <'A0 $1'>, 'MORVExtraKitPDFPath': <'$2'>, 'MORVExtraKitCUPSOption': <{'morv-job-id': <'$1'>, 'media': <'iso_a0_841x1189mm'>}>}" >/dev/null
}
wait_shown() {  # wait_shown JOB-ID: the trace line of its first page on screen
  for _ in $(seq 1000); do
    grep -m1 "^shown $1 " "$work/trace" 2>/dev/null && return 0
    sleep 0.01
  done
  echo "job $1 was not shown" >&2
  exit 1
}
discard() {
  gdbus call --session --dest org.morv.YroPreview --object-path /org/morv/YroPreview \
    --method org.gtk.Actions.Activate discard-job "[<'$1'>]" {} >/dev/null
}
median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

# Warm-up job (fonts, theme, first window), then the measured runs.
post 1 "$spool/a0.pdf"; wait_shown 1 >/dev/null; discard 1
app_ms=() tool_ms=()
for i in $(seq "$runs"); do
  id=$((100 + i))
  : >"$work/trace"
  post "$id" "$spool/a0.pdf"
  line=$(wait_shown "$id")
  received=$(awk '/^received /{print $2; exit}' "$work/trace")
  shown=$(awk '{print $4}' <<<"$line")
  size=$(awk '{print $3}' <<<"$line")
  app_ms+=("$(( (shown - received) / 1000000 ))")
  discard "$id"
  t0=$(date +%s%N)
  pdftocairo -png -singlefile -scale-to-x "${size%x*}" -scale-to-y "${size#*x}" \
    "$spool/a0.pdf" "$work/out"
  tool_ms+=("$(( ($(date +%s%N) - t0) / 1000000 ))")
done
a=$(printf '%s\n' "${app_ms[@]}" | median)
t=$(printf '%s\n' "${tool_ms[@]}" | median)
echo "first page at fit ($size px): application ${a} ms, pdftocairo -png ${t} ms, ratio $(awk -v a="$a" -v t="$t" 'BEGIN{printf "%.2f", a/t}') (medians of $runs)"
echo "  application runs (ms): ${app_ms[*]}"
echo "  pdftocairo runs (ms):  ${tool_ms[*]}"

# Ten A0 jobs open at once.
rss_before=$(awk '/VmRSS/{print $2}' "/proc/$app_pid/status")
for i in $(seq 10); do post "$((200 + i))" "$spool/a0.pdf"; done
for i in $(seq 10); do wait_shown "$((200 + i))" >/dev/null; done
sleep 1
rss=$(awk '/VmRSS/{print $2}' "/proc/$app_pid/status")
hwm=$(awk '/VmHWM/{print $2}' "/proc/$app_pid/status")
echo "memory: ${rss_before} KiB resident after the timed runs (their windows closed); ten A0 jobs open: ${rss} KiB (peak ${hwm} KiB)"
