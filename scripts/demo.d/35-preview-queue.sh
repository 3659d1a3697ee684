#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Preview printing from a print queue: a private cupsd with plotter and plotter-preview (made by
# morv-setup-queue --preview), an ordinary user made for the demo whose session runs
# PreviewAgent and HandoffWatcher on its own session bus. The user prints a PDF to the preview
# queue; the job is held, arrives at the preview application stand-in, whose Print releases it,
# and the simulator receives it byte for byte. Needs root; everything is stopped by its pid and
# the user is removed again.
set -euo pipefail
build="${MORV_BUILD:-$(cd "$(dirname "$0")/../.." && pwd)/build}"
source_dir="$(cd "$(dirname "$0")/../.." && pwd)"
[ "$(id -u)" = 0 ] || { echo "skipped: needs root (a private cupsd)"; exit 0; }
work=$(mktemp -d /tmp/morv-preview-queue-demo.XXXXXX)
chmod 0755 "$work"
user="morvdemo$$"
session_pid=""

cleanup() {
  [ -z "$session_pid" ] || kill -TERM -- "-$session_pid" 2>/dev/null || true
  [ -z "$session_pid" ] || wait "$session_pid" 2>/dev/null || true
  # The application stand-in, started detached by the launcher, ends with its session bus.
  for _ in $(seq 50); do pgrep -u "$user" >/dev/null 2>&1 || break; sleep 0.1; done
  MORV_BIN_DIR="$build/bin" "$source_dir/scripts/cups-world" stop "$work/world" || true
  userdel "$user" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "== a private cupsd and the printer simulator"
MORV_BIN_DIR="$build/bin" "$source_dir/scripts/cups-world" start "$work/world" \
  --printer "Plotter=0123456789abcdef" >"$work/world.vars"
socket=$(sed -n 's/^CUPS_SOCKET=//p' "$work/world.vars")
jobs=$(sed -n 's/^FWSIM_JOBS=//p' "$work/world.vars")

echo "== morv-setup-queue --preview plotter"
CUPS_SERVER="$socket" MORV_HELPER_DIR="$build/bin" MORV_PPD_DIR="$source_dir/cups" \
  MORV_DATA_DIR="$source_dir/tools/setup-queue" HOME="$work" \
  "$build/bin/morv-setup-queue" --preview plotter 'morvbe://Plotter/0123456789abcdef/?fw' </dev/null

echo "== the installed layout under a test root; the ordinary user $user"
root="$work/root"
spool="$root/Library/Caches/Torvi/MORV/YroPreview/Temp"
mkdir -p "$spool" "$root/Library/Printers/Torvi/MORV/ConfigUIs" \
  "$root/Library/Printers/Torvi/MORV/YroPreview"
chmod 1777 "$spool"
chmod -R go+rX "$root"
cp "$build/bin/YroPreviewLaunch" "$root/Library/Printers/Torvi/MORV/YroPreview/"
cp -R "$build/apps/Torvi Yro Preview.app" "$root/Library/Printers/Torvi/MORV/YroPreview/"
useradd --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin --user-group "$user"
home="$work/home"
install -d -o "$user" -g "$user" -m 0700 "$home"
as_user() {
  setpriv --reuid="$user" --regid="$user" --clear-groups -- env HOME="$home" TMPDIR="$home" \
    CUPS_SERVER="$socket" MORV_ROOT="$root" "$@"
}

echo "== $user's session: a session bus, PreviewAgent and HandoffWatcher"
# Started directly (not through as_user) so that $! is the new session's leader, which the
# clean-up stops with its whole process group.
setpriv --reuid="$user" --regid="$user" --clear-groups -- env HOME="$home" TMPDIR="$home" \
  CUPS_SERVER="$socket" CUPS_SERVERROOT="$work/world/etc" MORV_ROOT="$root" setsid bash -c '
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$HOME/bus" MORV_PREVIEW_RECORD="$HOME/app.record"
  export MORV_PREVIEW_ACTION=release
  dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS" &
  for _ in $(seq 100); do [ -S "$HOME/bus" ] && break; sleep 0.1; done
  "$1" & "$2" & wait' sh "$build/bin/PreviewAgent" "$build/bin/HandoffWatcher" </dev/null &
session_pid=$!

echo "== $user prints plan.pdf to plotter-preview"
{ printf '%%PDF-1.4\n%%'; head -c 200000 /dev/urandom; printf '\n%%%%EOF\n'; } >"$work/plan.pdf"
chmod 0644 "$work/plan.pdf"
as_user lp -d plotter-preview -t "Site plan" "$work/plan.pdf"
sleep 1
as_user lpstat -o

echo "== the preview application's record (the job arrives; its Print releases it)"
for _ in $(seq 300); do
  grep -q '"event":"release"' "$home/app.record" 2>/dev/null && break
  sleep 0.1
done
sed 's/"userInfo":{.*}\(,"time_ns"\)/"userInfo":{...}\1/' "$home/app.record"

echo "== what the simulator received"
for _ in $(seq 300); do
  ls "$jobs"/*.end >/dev/null 2>&1 && break
  sleep 0.1
done
ls "$jobs"
cmp "$work/plan.pdf" "$jobs/job-0001.prn" && echo "printed byte for byte"
