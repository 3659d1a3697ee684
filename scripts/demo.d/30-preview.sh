#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Preview hand-off: a PDF and its option file dropped into the spool folder reach the preview
# application (the stand-in) through HandoffWatcher and YroPreviewLaunch, on a private session
# bus under a temporary MORV_ROOT. Everything started here is stopped by its pid.
set -euo pipefail
build="${MORV_BUILD:-$(cd "$(dirname "$0")/../.." && pwd)/build}"
root=$(mktemp -d /tmp/morv-preview-demo.XXXXXX)
export MORV_ROOT="$root"
spool="$root/Library/Caches/Torvi/MORV/YroPreview/Temp"
apps="$root/Applications/Torvi Yro"
app_record="$root/preview-app.record"
bus_pid="" watcher_pid="" app_pid=""

cleanup() {
  for pid in $app_pid $watcher_pid $bus_pid; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in $watcher_pid $bus_pid; do wait "$pid" 2>/dev/null || true; done
  # The application was started detached by the launcher: wait for it by its pid.
  for _ in $(seq 50); do [ -n "$app_pid" ] && [ -e "/proc/$app_pid" ] || break; sleep 0.1; done
  rm -rf "$root"
}
trap cleanup EXIT

echo "== installation under $root"
mkdir -p "$spool" "$root/Library/Printers/Torvi/MORV/ConfigUIs" \
  "$root/Library/Printers/Torvi/MORV/YroPreview" "$apps"
ln -s "$build/bin/YroPreviewLaunch" "$root/Library/Printers/Torvi/MORV/YroPreview/YroPreviewLaunch"
cp -R "$build/apps/Torvi Yro Preview.app" "$apps/"

echo "== private session bus"
dbus-daemon --session --nofork --nopidfile --address="unix:path=$root/session.bus" \
  2>"$root/bus.log" &
bus_pid=$!
for _ in $(seq 100); do [ -S "$root/session.bus" ] && break; sleep 0.1; done
export DBUS_SESSION_BUS_ADDRESS="unix:path=$root/session.bus"
export MORV_PREVIEW_RECORD="$app_record"

echo "== HandoffWatcher (scans every 2 seconds)"
"$build/bin/HandoffWatcher" &
watcher_pid=$!

echo "== dropping plan.pdf and plan.plist into the spool folder"
printf "%s" "com.apple.print.PrintSettings.kPreviewMode..n.=1 com.apple.print.JobInfo.PMJobName='Site plan' com.apple.print.PrintSettings.kPreviewAPPPath='$apps/Torvi Yro Preview.app' com.apple.print.PrintSettings.kYroPreviewNotifName=YroPreviewJob media=iso_a1_594x841mm" \
  >"$spool/plan.plist"
printf '%%PDF-1.4\n1 0 obj\n<<>>\nendobj\n%%%%EOF\n' >"$spool/plan.pdf"

for _ in $(seq 300); do
  grep -q '"event":"job"' "$app_record" 2>/dev/null && break
  sleep 0.1
done
app_pid=$(sed -n 's/.*"event":"started".*"pid":\([0-9]*\).*/\1/p' "$app_record" | head -1)
# Done when the option file is gone and the PDF is marked (the watcher does them in that order).
for _ in $(seq 50); do
  [ ! -e "$spool/plan.plist" ] &&
    getfattr --absolute-names -n user.com.apple.FinderInfo "$spool/plan.pdf" >/dev/null 2>&1 &&
    break
  sleep 0.1
done

echo "== the preview application's record"
cat "$app_record"
echo "== the spool folder afterwards (option file removed, PDF kept)"
ls -A "$spool"
echo "== the PDF's Finder information (label colour 6 in byte 9: 0x0c)"
getfattr --absolute-names -e hex -n user.com.apple.FinderInfo "$spool/plan.pdf"

grep -q '"event":"job"' "$app_record"
