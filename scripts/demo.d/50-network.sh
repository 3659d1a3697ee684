#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# A network printer found over Bonjour: in a private network namespace (scripts/net-world) a
# raw-socket printer "Office Printer 2" is published on host printer.local, and ippeveprinter
# serves the same printer over IPP. DeviceInfoProbe turns its raw-socket URI into the Bonjour
# device URI, removes its DNS-SD cache entry and writes the printer ticket; the tray part of
# the ticket is shown. Needs root (network namespaces); skipped otherwise.
set -euo pipefail
. "$(dirname "$0")/network-world.bash" "the network demo needs root for its network namespace"
world=$(mktemp -d /tmp/morv-network-demo.XXXXXX)
export MORV_ROOT="$world/root"
unset LD_LIBRARY_PATH MORV_SYSTEM_VERSION
cleanup() {
  "$net" stop "$world" || true
  rm -rf "$world"
}
trap cleanup EXIT
elapsed() { awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }'; }

echo "== network world: private bus and avahi-daemon on loopback"
world_with_printer "$world" "Office Printer 2"
"$net" run "$world" avahi-browse -t -r -p _pdl-datastream._tcp | grep '^=' || true

cache="$MORV_ROOT/Library/Caches/Torvi/MORV/PrinterInfo/DNSSD"
mkdir -p "$cache/Office%20Printer%202"
echo "cached" >"$cache/Office%20Printer%202/info"
echo "== DeviceInfoProbe socket://printer.local.:9100"
start=$(date +%s.%N)
status=0
"$net" run "$world" "$build/bin/DeviceInfoProbe" "socket://printer.local.:9100" || status=$?
echo "done in $(elapsed "$start") s, exit status $status"
if [ -e "$cache/Office%20Printer%202" ]; then
  echo "DNS-SD cache entry still there"
else
  echo "DNS-SD cache entry Office%20Printer%202 removed"
fi

info="$MORV_ROOT/tmp/YroTemp/TRPrinterInfo.xml"
echo "== $(basename "$info"): the tray part and the printer"
sed -n '/<key>torvins.qlx.InputTrayList<\/key>/,/^\t<\/dict>/p' "$info"
grep -A1 -E 'PrinterMakeAndModel|PrinterURI' "$info"

echo "== a run for a host no service resolves to ends without a ticket"
rm -f "$info"
start=$(date +%s.%N)
"$net" run "$world" "$build/bin/DeviceInfoProbe" "socket://nothing-here.local.:9100"
echo "done in $(elapsed "$start") s; printer-information file: $([ -e "$info" ] && echo written || echo none)"
