#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The preview application's window: under Xvfb with a private session bus, the launcher starts
# "Torvi Yro Preview.app" and posts a job (preview), then three more in free layout; a
# screenshot of each is kept in build/demo/. Everything started here is stopped by its pid.
set -euo pipefail
build="${MORV_BUILD:-$(cd "$(dirname "$0")/../.." && pwd)/build}"
root=$(mktemp -d /tmp/morv-window-demo.XXXXXX)
chmod 755 "$root"
out="$build/demo"
mkdir -p "$out"
export MORV_ROOT="$root"
spool="$root/Library/Caches/Torvi/MORV/YroPreview/Temp"
apps="$root/Applications"
xvfb_pid="" bus_pid="" app_pid=""

cleanup() {
  for pid in $app_pid $bus_pid $xvfb_pid; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in $bus_pid $xvfb_pid; do wait "$pid" 2>/dev/null || true; done
  for _ in $(seq 50); do [ -n "$app_pid" ] && [ -e "/proc/$app_pid" ] || break; sleep 0.1; done
  rm -rf "$root"
}
trap cleanup EXIT

echo "== Xvfb, a private session bus, the installation under $root"
exec 3> >(cat >"$root/display")
Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 2>"$root/xvfb.log" &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 200); do [ -s "$root/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -1 "$root/display")"
export GDK_BACKEND=x11 GSK_RENDERER=cairo GTK_A11Y=none NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory
dbus-daemon --session --nofork --nopidfile --address="unix:path=$root/session.bus" \
  2>"$root/bus.log" &
bus_pid=$!
for _ in $(seq 100); do [ -S "$root/session.bus" ] && break; sleep 0.1; done
export DBUS_SESSION_BUS_ADDRESS="unix:path=$root/session.bus"
export XDG_RUNTIME_DIR="$root/runtime"
mkdir -p "$spool" "$root/Library/Printers/Torvi/MORV/ConfigUIs" "$apps" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
cp -R "$build/yropreview/Torvi Yro Preview.app" "$apps/"

launch() {  # launch MODE JOB-ID NAME PDF [OPTIONS]: as HandoffWatcher starts the launcher
  (exec -a "$apps/Torvi Yro Preview.app" "$build/bin/YroPreviewLaunch" "$3" \
    "com.apple.print.PrintSettings.kPreviewMode..n.=$1 com.apple.print.PrintSettings.kYroPreviewNotifName=MORVYroPreviewNotification com.apple.print.PrintSettings.kYroPreviewFreeLayoutNotifName=MORVYroPreviewFreeLayoutNotification morv-job-printer-uri=ipp://localhost/printers/plotter-preview morv-job-id=$2 morv-print-queue=plotter ${5:-}" \
    "$4")
}
state() {
  gdbus call --session --dest org.morv.YroPreview --object-path /org/morv/YroPreview \
    --method org.gtk.Actions.Describe "$1" | sed -n "s/.*\[<'\(.*\)'>\].*/\1/p"
}

echo "== a preview job: an A1 drawing"
"$build/bin/make_plot" "$spool/site-plan.pdf" 841 594 2000
launch 1 101 "Site plan" "$spool/site-plan.pdf" "copies=2 media=iso_a1_594x841mm TRRollUnit=Roll1"
app_pid=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.GetConnectionUnixProcessID org.morv.YroPreview |
  sed -n 's/.*uint32 \([0-9]*\).*/\1/p')
for _ in $(seq 200); do state jobs | grep -q '101=shown' && break; sleep 0.1; done
echo "jobs: $(state jobs)"
sleep 0.5
import -window root "$out/preview-window.png"
echo "screenshot: $out/preview-window.png"
gdbus call --session --dest org.morv.YroPreview --object-path /org/morv/YroPreview \
  --method org.gtk.Actions.Activate discard-job "[<'101'>]" {} >/dev/null

echo "== three jobs in free layout on a 914 mm roll"
"$build/bin/make_plot" "$spool/a.pdf" 420 297 500
"$build/bin/make_plot" "$spool/b.pdf" 594 420 500
"$build/bin/make_plot" "$spool/c.pdf" 297 420 500
id=200
for j in a b c; do
  id=$((id + 1))
  launch 2 "$id" "Sheet $j" "$spool/$j.pdf" "morv-roll-width-mm=914"
done
for _ in $(seq 200); do state sheets | grep -q 'pages=3 ' && break; sleep 0.1; done
echo "sheets: $(state sheets)"
sleep 0.5
import -window root "$out/free-layout.png"
echo "screenshot: $out/free-layout.png"
state sheets | grep -q 'pages=3 '
