#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# PPDAmender on a 16 MiB printer-information file beside zlib level-9 compression of the same
# bytes alone. Two data sets: ticket-like XML text and random bytes; each with no PPD (extension
# data only) and with a model-531 PPD (the tray scan parses the whole file as well). Each figure
# is the best of RUNS runs; memory is the peak resident size (/usr/bin/time), shown also over
# the peak of a run that finds no file.
#
#   bench/ppdamender/run.sh [build-folder]      (default: $MORV_BUILD, else ./build)
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-${MORV_BUILD:-build}}
RUNS=${RUNS:-5}
AMENDER=$BUILD/bin/PPDAmender
ZLIB9=$BUILD/bin/zlib_level9
for tool in "$AMENDER" "$ZLIB9"; do
  [ -x "$tool" ] || { echo "missing $tool: build the targets PPDAmender and zlib_level9" >&2; exit 1; }
done

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export MORV_ROOT=$WORK/root MORV_SYSTEM_VERSION=10.6.8
SIZE=16777216

/usr/bin/python3 - "$WORK" "$SIZE" <<'PY'
import os, random, sys
work, size = sys.argv[1], int(sys.argv[2])
rng = random.Random(5)
# A valid ticket: the tray list first, then media entries, padded to exactly `size` bytes.
head = ('<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0">\n<dict>\n'
        '\t<key>torvins.qlx.InputTrayList</key>\n\t<dict>\n\t\t<key>torvins.qlx.TrayCount</key>'
        '<integer>2</integer>\n\t\t<key>torvins.qlx.TrayAlias</key><array><integer>201</integer>'
        '<integer>121</integer></array>\n\t</dict>\n')
tail = '</dict>\n</plist>\n'
parts = [head]
length = len(head) + len(tail)
i = 0
while True:
    item = ('\t<key>torvins.qlx.Media%d</key>\n\t<dict>\n\t\t<key>name</key><string>Roll %s %d mm</string>\n'
            '\t\t<key>width</key><integer>%d</integer>\n\t\t<key>status</key><integer>%d</integer>\n\t</dict>\n'
            % (i, rng.choice(["Glossy", "Matte", "Coated", "Film", "Canvas"]), rng.randrange(200, 1600),
               rng.randrange(100000), rng.randrange(8)))
    if length + len(item) > size:
        break
    parts.append(item)
    length += len(item)
    i += 1
parts.append("\n" * (size - length) + tail)
text = "".join(parts)
assert len(text) == size
open(os.path.join(work, "ticket.xml"), "w").write(text)
open(os.path.join(work, "random.bin"), "wb").write(rng.randbytes(size))
PY
printf '*PPD-Adobe: "4.3"\n*cupsModelNumber: 531\n' >"$WORK/model531.ppd"

# best_of CMD...: runs CMD RUNS times; prints the least wall seconds, the least CPU seconds
# (user + system) and the largest peak resident size in KiB.
best_of() {
  local wall="" cpu="" rss=0
  for _ in $(seq "$RUNS"); do
    "$PREPARE"
    /usr/bin/time -f '%e %U %S %M' -o "$WORK/time" "$@" >/dev/null
    read -r secs user sys kib <"$WORK/time"
    read -r wall cpu < <(awk -v s="$secs" -v c="$(awk -v u="$user" -v y="$sys" 'BEGIN{print u+y}')" \
      -v w="$wall" -v p="$cpu" 'BEGIN{if (w=="" || s<w) w=s; if (p=="" || c<p) p=c; print w, p}')
    [ "$kib" -gt "$rss" ] && rss=$kib
  done
  echo "$wall $cpu $rss"
}
no_prepare() { :; }

# The program's own floor: a run that finds no file still maps libcups and what it pulls in.
PREPARE=no_prepare
read -r _ _ base_rss < <(best_of "$AMENDER" job)
echo "PPDAmender without a file: peak $base_rss KiB (shared libraries); limit = file + 2048 KiB"
printf '%-7s %-14s %7s %7s %6s %7s %7s %6s %9s %9s %9s\n' data case "zlib s" "run s" ratio \
  "zlib cpu" "run cpu" ratio "peak KiB" "over base" "limit KiB"
for data in ticket.xml random.bin; do
  PREPARE=no_prepare
  read -r zsecs zcpu _ < <(best_of "$ZLIB9" "$WORK/$data")
  place() { mkdir -p "$MORV_ROOT/tmp/YroTemp" && cp "$WORK/$data" "$MORV_ROOT/tmp/YroTemp/TRPrinterInfo.xml"; }
  for case in "extension data" "model 531 PPD"; do
    PREPARE=place
    args=(job)
    [ "$case" = "model 531 PPD" ] && args+=("$WORK/model531.ppd")
    read -r secs cpu rss < <(best_of "$AMENDER" "${args[@]}")
    ratio() { awk -v a="$1" -v b="$2" 'BEGIN{printf "%.2f", (b>0)?a/b:0}'; }
    printf '%-7s %-14s %7s %7s %6s %7s %7s %6s %9s %9s %9s\n' "${data%%.*}" "$case" "$zsecs" "$secs" \
      "$(ratio "$secs" "$zsecs")" "$zcpu" "$cpu" "$(ratio "$cpu" "$zcpu")" "$rss" $((rss - base_rss)) \
      $((SIZE / 1024 + 2048))
  done
done
