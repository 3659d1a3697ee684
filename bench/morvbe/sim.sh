#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# morvbe carrying a 1 GiB job through the real libMORVCommonLib into the FireWire printer
# simulator (the framed socket protocol), beside the bare loop of 512-byte reads of the same
# file (morv-bench-read512), in one run, the two taking turns. Reported: CPU time (user +
# system) of morvbe alone and of the read loop, best of RUNS each, and their ratio, with the
# system calls morvbe makes per GiB on the data socket (strace -c, one extra run) when strace
# is installed. Target: morvbe's CPU at most 1.03 x the read loop's.
#
#   bench/morvbe/sim.sh [build-folder]      (default: $MORV_BUILD, else ./build)
#   SIZE_MIB=1024 RUNS=5                    job size and number of runs
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-${MORV_BUILD:-build}}
SIZE_MIB=${SIZE_MIB:-1024}
RUNS=${RUNS:-5}
MORVBE=$(realpath "$BUILD/bin/morvbe")
FWSIM=$(realpath "$BUILD/bin/morv-fwsim")
READ512=$(realpath "$BUILD/bin/morv-bench-read512")
for tool in "$MORVBE" "$FWSIM" "$READ512"; do
  [ -x "$tool" ] || { echo "missing $tool: build morvbe, morv-fwsim, morv-bench-read512" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "missing GNU time (/usr/bin/time): scripts/setup-deps" >&2; exit 1; }

. bench/morvbe/sim-world.sh
sim_world morvbe-sim-bench
URI='morvbe://Bench%20Plotter/0123456789abcdef/?fw'
start_sim "Bench Plotter=0123456789abcdef"

JOB=$WORK/job
head -c "${SIZE_MIB}M" /dev/urandom >"$JOB"
cat "$JOB" >/dev/null

# measure NAME COMMAND...: appends the run's CPU seconds (user + system).
measure() {
  local name=$1
  shift
  /usr/bin/time -f '%U %S' -o "$WORK/time.txt" "$@"
  awk '{ printf "%.3f\n", $1 + $2 }' "$WORK/time.txt" >>"$WORK/$name.runs"
}

for _ in $(seq "$RUNS"); do
  measure morvbe bash -c 'exec -a "$1" "$2" 1 bench job 1 "" <"$3" 2>/dev/null' _ \
    "$URI" "$MORVBE" "$JOB"
  rm -f "$JOBS"/job-*.prn  # the simulator's copy; only the record is kept
  measure reads512 bash -c 'exec "$1" <"$2"' _ "$READ512" "$JOB"
done
grep -q "completed $((SIZE_MIB * 1048576)) " "$JOBS"/job-0001.end ||
  { echo "the simulator did not complete the job" >&2; exit 1; }

best() { sort -n "$WORK/$1.runs" | head -1; }
be=$(best morvbe) rd=$(best reads512)
gib=$(awk -v m="$SIZE_MIB" 'BEGIN { print m / 1024 }')
printf '%s MiB job into the simulator, best of %s runs\n' "$SIZE_MIB" "$RUNS"
awk -v b="$be" -v r="$rd" -v g="$gib" 'BEGIN {
  printf "morvbe      CPU %.3f s per GiB\n", b / g
  printf "read loop   CPU %.3f s per GiB\n", r / g
  ratio = r > 0 ? b / r : 0
  printf "ratio morvbe/read loop %.3f (target <= 1.03): %s\n", ratio, ratio <= 1.03 ? "met" : "MISSED"
}'

if command -v strace >/dev/null; then
  strace -f -c -o "$WORK/strace.txt" -e trace=read,write,writev,poll,sendto,recvfrom \
    bash -c 'exec -a "$1" "$2" 1 bench job 1 "" <"$3" 2>/dev/null' _ "$URI" "$MORVBE" "$JOB"
  echo "system calls of one run (all descriptors; the reads of standard input included):"
  awk 'NR > 2 && $NF ~ /^(read|write|writev|poll|sendto|recvfrom)$/ { printf "  %-8s %8s calls %s\n", $NF, $4, (NF == 6 ? $5 " failed" : "") }' \
    "$WORK/strace.txt"
fi
