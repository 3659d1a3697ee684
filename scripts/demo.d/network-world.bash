# SPDX-License-Identifier: Apache-2.0
# Sourced by the demo steps that run in a network world (scripts/net-world). Sets `here`
# (scripts/), `build` and `net`; without root the step is skipped (exit 0), with the reason
# given as the first argument.
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${MORV_BUILD:-$here/../build}"
net="$here/net-world"
if [ "$(id -u)" != 0 ]; then
  echo "(skipped: $1)"
  exit 0
fi

# world_with_printer FOLDER NAME: starts a network world in FOLDER with the printer NAME
# published as a raw-socket printer on printer.local and served over IPP on port 8631.
world_with_printer() {
  "$net" start "$1"
  "$net" publish "$1" -a -R printer.local 127.0.0.1
  "$net" publish "$1" -s -H printer.local "$2" _pdl-datastream._tcp 9100
  "$net" printer "$1" "$2" 8631
}
