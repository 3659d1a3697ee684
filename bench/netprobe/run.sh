#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# DeviceInfoProbe and AddressInfoProbe beside the command-line tools that do the same lookups,
# side by side in one network world (scripts/net-world: a private namespace with avahi-daemon
# on loopback, a raw-socket printer published as "_pdl-datastream._tcp" on printer.local and
# ippeveprinter serving IPP for the same instance). Needs root.
#
#   DeviceInfoProbe socket://printer.local.:9100   (browse, resolve, the library's IPP resolve,
#                                                    Get-Printer-Attributes, the file written)
#   anchor: avahi-browse -rpt _pdl-datastream._tcp ; ipptool get-printer-attributes
#
#   AddressInfoProbe -p -c Network -a BASE64(dnssd://Office%20Printer%202._printer._tcp.local./)
#   anchor: avahi-resolve -n printer.local ; ipptool get-printer-attributes
#
# Runs alternate (program, anchor, program, ...); each figure is the median (and the least) of
# RUNS runs, wall time from start to exit.
#
#   bench/netprobe/run.sh [build-folder] [runs]      (default: $MORV_BUILD, else ./build; 21)
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=$(cd "${1:-${MORV_BUILD:-build}}" && pwd)
RUNS=${2:-21}
[ "$(id -u)" = 0 ] || { echo "needs root (network namespace)" >&2; exit 1; }
for tool in "$BUILD/bin/DeviceInfoProbe" "$BUILD/bin/AddressInfoProbe"; do
  [ -x "$tool" ] || { echo "missing $tool: build first" >&2; exit 1; }
done

WORLD=$(mktemp -d)
trap 'scripts/net-world stop "$WORLD" >/dev/null 2>&1 || true; rm -rf "$WORLD"' EXIT
scripts/net-world start "$WORLD"
scripts/net-world publish "$WORLD" -a -R printer.local 127.0.0.1
scripts/net-world publish "$WORLD" -s -H printer.local "Office Printer 2" _pdl-datastream._tcp 9100
scripts/net-world printer "$WORLD" "Office Printer 2" 8631

cat >"$WORLD/inside.sh" <<'INSIDE'
set -euo pipefail
BUILD=$1 RUNS=$2 OUT=$3
export MORV_ROOT=$OUT/root MORV_SYSTEM_VERSION=10.6.8
TEST=/usr/share/cups/ipptool/get-printer-attributes.test
ADDRESS=$(printf '%s' 'dnssd://Office%20Printer%202._printer._tcp.local./' | base64 -w0)
# ms CMD...: runs CMD quietly, prints its wall time in milliseconds.
ms() {
  local start=$EPOCHREALTIME
  "$@" >/dev/null 2>&1 || true
  local end=$EPOCHREALTIME
  awk -v a="$start" -v b="$end" 'BEGIN{printf "%.1f\n", (b - a) * 1000}'
}
probe() { "$BUILD/bin/DeviceInfoProbe" socket://printer.local.:9100; }
probe_anchor() {
  avahi-browse -rpt _pdl-datastream._tcp
  ipptool -T 5 ipp://127.0.0.1:8631/ipp/print "$TEST"
}
address() { "$BUILD/bin/AddressInfoProbe" -p -c Network -a "$ADDRESS"; }
address_anchor() {
  avahi-resolve -n printer.local
  ipptool -T 5 ipp://127.0.0.1:8631/ipp/print "$TEST"
}
# One run of each first, so every measured run finds the daemon in the same state.
probe >/dev/null 2>&1; probe_anchor >/dev/null 2>&1; address >/dev/null 2>&1
address_anchor >/dev/null 2>&1
[ -s "$MORV_ROOT/tmp/YroTemp/TRPrinterInfo.xml" ] ||
  { echo "DeviceInfoProbe wrote no ticket: the world is not right" >&2; exit 1; }
address || { echo "AddressInfoProbe failed: status $?" >&2; exit 1; }
for _ in $(seq "$RUNS"); do
  ms probe >>"$OUT/probe"
  ms probe_anchor >>"$OUT/probe_anchor"
  ms address >>"$OUT/address"
  ms address_anchor >>"$OUT/address_anchor"
done
INSIDE
mkdir -p "$WORLD/out"
scripts/net-world run "$WORLD" bash "$WORLD/inside.sh" "$BUILD" "$RUNS" "$WORLD/out"

# median FILE / least FILE
median() { sort -n "$1" | awk '{v[NR]=$1} END{print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
least() { sort -n "$1" | head -1; }
row() {
  local name=$1 program=$2 anchor=$3
  local pm am
  pm=$(median "$WORLD/out/$program")
  am=$(median "$WORLD/out/$anchor")
  printf '%-16s %9s %9s %9s %9s %7s\n' "$name" "$pm" "$(least "$WORLD/out/$program")" "$am" \
    "$(least "$WORLD/out/$anchor")" "$(awk -v p="$pm" -v a="$am" 'BEGIN{printf "%.2f", p / a}')"
}
echo "$RUNS interleaved runs each; wall ms (median, least); ratio of medians program / anchor"
printf '%-16s %9s %9s %9s %9s %7s\n' program median least "anchor" least ratio
row DeviceInfoProbe probe probe_anchor
row AddressInfoProbe address address_anchor
