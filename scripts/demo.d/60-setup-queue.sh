#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Queue set-up: in a private network namespace (scripts/net-world) ippeveprinter serves a model
# 531 with two roll units and two cassettes over IPP, published as the raw-socket printer
# "Plotter 531" on printer.local; a private cupsd (scripts/cups-world) runs in the same
# namespace. morv-setup-queue asks the printer (DeviceInfoProbe, then PPDAmender), picks the
# model's queue description and makes the installable options the printer reported the
# queue's defaults. A printer that does not answer gets the plain description. Needs root;
# skipped otherwise.
set -euo pipefail
. "$(dirname "$0")/network-world.bash" "the set-up demo needs root for its network namespace and cupsd"
base=$(mktemp -d /tmp/morv-setup-demo.XXXXXX)
chmod 0755 "$base"  # cupsd runs filters as lp, which must reach the world
unset LD_LIBRARY_PATH MORV_SYSTEM_VERSION
cleanup() {
  "$here/cups-world" stop "$base/cups" || true
  "$net" stop "$base/net" || true
  rm -rf "$base"
}
trap cleanup EXIT

echo "== network world: avahi-daemon on loopback, the printer over IPP and as a raw socket"
world_with_printer "$base/net" "Plotter 531"
grep -E 'make-and-model|media-source-supported' "$here/../tests/network/printer.attrs"

echo "== private cupsd in the same namespace"
MORV_BIN_DIR="$build/bin" "$net" run "$base/net" "$here/cups-world" start "$base/cups" \
  >"$base/env"
CUPS_SERVER=$(sed -n 's/^CUPS_SERVER=//p' "$base/env")
echo "CUPS_SERVER=$CUPS_SERVER"
# CUPS's own network backends, so queues on network URIs can be made in this world (a printer
# found through Bonjour gets a dnssd:// device URI).
for backend in socket ipp dnssd; do
  ln -s "$(cups-config --serverbin)/backend/$backend" "$base/cups/serverbin/backend/$backend"
done

export CUPS_SERVER HOME="$base/cups" MORV_ROOT="$base/cups/root"
export MORV_HELPER_DIR="$build/bin" MORV_PPD_DIR="$here/../cups"
inside() { "$net" run "$base/net" "$@"; }

echo "== morv-setup-queue plotter socket://printer.local:9100"
inside "$build/bin/morv-setup-queue" plotter socket://printer.local:9100
echo "== lpoptions -p plotter -l"
inside lpoptions -p plotter -l
echo "== the queue's description as cupsd keeps it"
ppd="$base/cups/etc/ppd/plotter.ppd"
grep -E '^\*(NickName|cupsModelNumber|DefaultTR)' "$ppd"
echo "... $(grep -c '^\*TRPrinterInfo' "$ppd") *TRPrinterInfo lines, then:"
sed -n '/^\*TRRollUnit:/,$p' "$ppd"

echo "== a printer that does not answer: the plain description, and the tool says so"
status=0
inside "$build/bin/morv-setup-queue" quiet socket://nobody-here.local.:9100 || status=$?
echo "exit status $status"
inside lpoptions -p quiet -l
