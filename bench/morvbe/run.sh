#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# morvbe carrying a 1 GiB job through the real libMORVCommonLib into a regular-file data node,
# beside `cat` of the same file into the same kind of sink, in one run. Reported per tool: wall
# time, CPU time (user + system) per GiB and peak resident size, from GNU time (-v); each
# figure is the best of RUNS runs (the two tools take turns). The input is read once first so
# both read it from the page cache; the sink is a fresh file on the same file system each time.
# For reference it also times the backend's fixed 512-byte reads alone (morv-bench-read512, a
# loop of read(0, buf, 512) and nothing else): the floor under morvbe's figures that no
# library can lower.
# Targets: morvbe wall time at most 1.5 x that of cat, CPU at most 2 s per GiB, peak RSS under
# 4 MiB.
#
#   bench/morvbe/run.sh [build-folder]      (default: $MORV_BUILD, else ./build)
#   SIZE_MIB=1024 RUNS=3                    job size and number of runs
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-${MORV_BUILD:-build}}
SIZE_MIB=${SIZE_MIB:-1024}
RUNS=${RUNS:-3}
MORVBE=$BUILD/bin/morvbe
READ512=$BUILD/bin/morv-bench-read512
for tool in "$MORVBE" "$READ512"; do
  [ -x "$tool" ] || { echo "missing $tool: build morvbe, MORVCommonLib, morv-bench-read512" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "missing GNU time (/usr/bin/time): scripts/setup-deps" >&2; exit 1; }

WORK=$(mktemp -d "${TMPDIR:-/var/tmp}/morvbe-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
export MORV_ROOT=$WORK/root
unset LD_LIBRARY_PATH  # the real library, through the backend's RUNPATH

# One printer whose data node is a regular file.
entry=$MORV_ROOT/run/MORV/IORegistry/fw0
mkdir -p "$entry/unit0/lun0"
printf '\x01\x23\x45\x67\x89\xab\xcd\xef' >"$entry/GUID"
printf 'Bench Plotter (FW)' >"$entry/unit0/Printer_Name"
echo torvins_MORV_iokit_FWPrintClassDriverLUN >"$entry/unit0/lun0/IOClass"
NODE=$entry/unit0/lun0/data
URI='morvbe://Bench Plotter (FW)/efcdab8967452301/?fw'

JOB=$WORK/job
head -c "${SIZE_MIB}M" /dev/urandom >"$JOB"
cat "$JOB" >/dev/null

# measure NAME SINK COMMAND...: runs the command with a fresh sink; appends "wall cpu rss_kib".
measure() {
  local name=$1 sink=$2
  shift 2
  rm -f "$sink"
  : >"$sink"
  sync
  /usr/bin/time -v -o "$WORK/time.txt" "$@"
  awk -F': ' '
    /Elapsed \(wall clock\)/ { n = split($2, p, ":"); w = 0; for (i = 1; i <= n; i++) w = w * 60 + p[i] }
    /User time/ { u = $2 } /System time/ { s = $2 } /Maximum resident/ { m = $2 }
    END { printf "%.3f %.3f %d\n", w, u + s, m }' "$WORK/time.txt" >>"$WORK/$name.runs"
}

for _ in $(seq "$RUNS"); do
  measure cat "$WORK/cat-sink" bash -c 'exec cat "$1" >>"$2"' _ "$JOB" "$WORK/cat-sink"
  measure morvbe "$NODE" bash -c 'exec -a "$1" "$2" 1 bench job 1 "" <"$3" 2>/dev/null' _ \
    "$URI" "$MORVBE" "$JOB"
  measure reads512 "$WORK/read-sink" bash -c 'exec "$1" <"$2"' _ "$READ512" "$JOB"
done
cmp -s "$JOB" "$NODE" || { echo "morvbe sink differs from the job" >&2; exit 1; }
cmp -s "$JOB" "$WORK/cat-sink" || { echo "cat sink differs from the job" >&2; exit 1; }

best() { sort -n -k"$2" "$WORK/$1.runs" | head -1 | cut -d' ' -f"$2"; }
cat_wall=$(best cat 1) cat_cpu=$(best cat 2) cat_rss=$(best cat 3)
be_wall=$(best morvbe 1) be_cpu=$(best morvbe 2) be_rss=$(best morvbe 3)
rd_wall=$(best reads512 1) rd_cpu=$(best reads512 2) rd_rss=$(best reads512 3)
gib=$(awk -v m="$SIZE_MIB" 'BEGIN { print m / 1024 }')

printf '%s MiB job, best of %s runs\n' "$SIZE_MIB" "$RUNS"
printf '%-8s %10s %14s %14s\n' tool "wall (s)" "CPU s per GiB" "peak RSS KiB"
for t in cat:cat morvbe:be reads512:rd; do
  w=${t#*:}_wall c=${t#*:}_cpu r=${t#*:}_rss
  printf '%-8s %10.3f %14.3f %14d\n' "${t%%:*}" "${!w}" \
    "$(awk -v c="${!c}" -v g="$gib" 'BEGIN { print c / g }')" "${!r}"
done
awk -v bw="$be_wall" -v cw="$cat_wall" -v bc="$be_cpu" -v g="$gib" -v br="$be_rss" 'BEGIN {
  ratio = cw > 0 ? bw / cw : 0
  printf "wall ratio morvbe/cat %.2f (target <= 1.5): %s\n", ratio, ratio <= 1.5 ? "met" : "MISSED"
  printf "morvbe CPU %.3f s per GiB (target <= 2): %s\n", bc / g, bc / g <= 2 ? "met" : "MISSED"
  printf "morvbe peak RSS %d KiB (target < 4096): %s\n", br, br < 4096 ? "met" : "MISSED"
}'
