#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Fault-injection runs for morvbe and the real library against the FireWire printer simulator
# (and, for the full disk, a regular-file data node on a small tmpfs). Not part of the tests:
# each round is random, the count and the time are bounded.
#
#   bench/morvbe/faults.sh [SCENARIO] [ROUNDS] [build-folder]
#     SCENARIO  sigterm | vanish | junk | fulldisk | all (default all)
#     ROUNDS    rounds per scenario (default 10)
#   SEED=N    seeds bash's RANDOM so a failing series can be run again
#
# Scenarios and what passes:
#   sigterm   SIGTERM at a random moment of a job: morvbe ends within 30 s, exit 0 or 1 and
#             never a signal; a job the printer stored as completed holds exactly the input;
#             one the printer did not complete is aborted, never completed short.
#   vanish    the printer goes away at a random offset (a third of them in the last block,
#             a third at the last byte, the end or past it): exit 1 with the job aborted at
#             the printer; only an offset past the end leaves the job whole: exit 0.
#   junk      the printer answers one invalid frame at a random offset or to the close:
#             exit 1 with exactly one ERROR: line.
#   fulldisk  (root) the data node is a regular file on a tmpfs smaller than the job: exit 1
#             with exactly one ERROR: line.
# Each scenario prints "NAME: N passed, M failed"; the run closes with "N passed, M failed" and
# exits 1 when anything failed.
set -uo pipefail
cd "$(dirname "$0")/../.."
SCENARIO=${1:-all}
ROUNDS=${2:-10}
BUILD=${3:-${MORV_BUILD:-build}}
MORVBE=$(realpath "$BUILD/bin/morvbe")
FWSIM=$(realpath "$BUILD/bin/morv-fwsim")
for tool in "$MORVBE" "$FWSIM"; do
  [ -x "$tool" ] || { echo "missing $tool: build morvbe, MORVCommonLib and morv-fwsim" >&2; exit 2; }
done
[ -n "${SEED:-}" ] && RANDOM=$SEED

. bench/morvbe/sim-world.sh
sim_world morvbe-faults
URI='morvbe://Fault%20Plotter/0123456789abcdef/?fw'
TOTAL_PASSED=0
TOTAL_FAILED=0

ctl() { "$FWSIM" ctl "$CONTROL" "$@" >/dev/null; }

# A random number in [0, $1).
rand() { echo $(((RANDOM * 32768 + RANDOM) % $1)); }

# Writes $2 random bytes to $1.
make_input() { head -c "$2" /dev/urandom >"$1"; }

# Number of job records so far.
records() { find "$JOBS" -maxdepth 1 -name 'job-*.end' | wc -l; }

# Waits up to 10 s for record number $1 and prints it.
record() {
  local file
  file=$(printf '%s/job-%04d.end' "$JOBS" "$1")
  for _ in $(seq 200); do [ -f "$file" ] && { cat "$file"; return 0; }; sleep 0.05; done
  echo "none"
}

# Starts morvbe on input $1, standard error to $2; sets BE_PID.
start_backend() {
  (exec -a "$URI" "$MORVBE" 1 user title 1 "" <"$1" 2>"$2") &
  BE_PID=$!
}

# Waits up to 30 s for BE_PID; sets OUTCOME to "exit N", "signal N" or "hang" (then kills it).
# (No command substitution: only this shell can wait for its child.)
wait_backend() {
  local status
  for _ in $(seq 600); do
    if ! kill -0 "$BE_PID" 2>/dev/null; then
      wait "$BE_PID"
      status=$?
      if [ "$status" -gt 128 ]; then OUTCOME="signal $((status - 128))"; else OUTCOME="exit $status"; fi
      return
    fi
    sleep 0.05
  done
  kill -KILL "$BE_PID" 2>/dev/null
  wait "$BE_PID" 2>/dev/null
  OUTCOME=hang
}

# Counts the ERROR: lines of file $1.
errors() { grep -c '^ERROR:' "$1"; }

# report NAME PASSED FAILED
report() {
  echo "$1: $2 passed, $3 failed"
  TOTAL_PASSED=$((TOTAL_PASSED + $2))
  TOTAL_FAILED=$((TOTAL_FAILED + $3))
}

fail() { echo "  FAIL $*" >&2; }

# expect_one_error DESCRIPTION: the round passes when morvbe ended with status 1 and wrote
# exactly one ERROR: line; counts into the caller's passed/failed.
expect_one_error() {
  if [ "$OUTCOME" = "exit 1" ] && [ "$(errors "$WORK/err")" = 1 ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    fail "$1, $OUTCOME, $(errors "$WORK/err") error lines"
  fi
}

run_sigterm() {
  local passed=0 failed=0 i size in n outcome rec ok
  for i in $(seq "$ROUNDS"); do
    size=$((1 + $(rand $((8 << 20)))))
    in=$WORK/in
    make_input "$in" "$size"
    n=$(($(records) + 1))
    start_backend "$in" "$WORK/err"
    sleep "0.$(printf '%03d' "$(rand 400)")"
    kill -TERM "$BE_PID" 2>/dev/null
    wait_backend
    outcome=$OUTCOME
    rec=$(record "$n")
    ok=1
    case "$outcome" in "exit 0" | "exit 1") ;; *) ok=0 ;; esac
    case "$rec" in
      "completed $size "*) cmp -s "$in" "$(printf '%s/job-%04d.prn' "$JOBS" "$n")" || ok=0 ;;
      completed*) ok=0 ;;
      aborted* | none) ;;
    esac
    if [ $ok = 1 ]; then passed=$((passed + 1)); else
      failed=$((failed + 1))
      fail "sigterm round $i: $size bytes, $outcome, record: $rec"
    fi
  done
  report sigterm $passed $failed
}

run_vanish() {
  local passed=0 failed=0 i size in n offset outcome rec want
  for i in $(seq "$ROUNDS"); do
    size=$((65536 + $(rand $((4 << 20)))))
    in=$WORK/in
    make_input "$in" "$size"
    case $((i % 3)) in
      0) offset=$((size - 1 - $(rand 65535))) ;;  # within the last block
      1) offset=$(rand "$size") ;;
      2) offset=$((size - 1 + $(rand 3))) ;;       # the last byte, the end, past the end
    esac
    n=$(($(records) + 1))
    ctl vanish "$offset"
    start_backend "$in" "$WORK/err"
    wait_backend
    outcome=$OUTCOME
    rec=$(record "$n")
    # At the end (all bytes in, no close yet) is gone too; only past the end is the job whole.
    if [ "$offset" -le "$size" ]; then want="exit 1 aborted"; else want="exit 0 completed"; fi
    if [ "$outcome ${rec%% *}" = "$want" ]; then passed=$((passed + 1)); else
      failed=$((failed + 1))
      fail "vanish round $i: $size bytes, offset $offset, $outcome, record: $rec"
    fi
    # Back for the next round; a vanish the job never reached is withdrawn now.
    ctl vanish
    ctl return
  done
  report vanish $passed $failed
}

run_junk() {
  local passed=0 failed=0 i size in n where
  for i in $(seq "$ROUNDS"); do
    size=$((1 + $(rand $((4 << 20)))))
    in=$WORK/in
    make_input "$in" "$size"
    if [ $((i % 2)) = 0 ]; then where=close; else where=$(rand "$size"); fi
    n=$(($(records) + 1))
    ctl junk "$where"
    start_backend "$in" "$WORK/err"
    wait_backend
    expect_one_error "junk round $i: $size bytes, frame at $where"
    record "$n" >/dev/null
  done
  report junk $passed $failed
}

run_fulldisk() {
  local passed=0 failed=0 i size room in lun
  if [ "$(id -u)" != 0 ]; then
    echo "fulldisk: skipped (needs root to mount a tmpfs)"
    return
  fi
  lun=$WORK/full/run/MORV/IORegistry/fw0/unit0/lun0
  mkdir -p "$lun"
  printf '\x01\x23\x45\x67\x89\xab\xcd\xef' >"$WORK/full/run/MORV/IORegistry/fw0/GUID"
  printf 'Fault Plotter' >"$WORK/full/run/MORV/IORegistry/fw0/unit0/Printer_Name"
  for i in $(seq "$ROUNDS"); do
    room=$((16 + $(rand 1024)))  # KiB
    size=$((room * 1024 + 1 + $(rand $((2 << 20)))))
    in=$WORK/in
    make_input "$in" "$size"
    (MORV_ROOT=$WORK/full exec unshare -m --propagation private bash -c '
      mount -t tmpfs -o "size=$3k" tmpfs "$1" || exit 99
      echo torvins_MORV_iokit_FWPrintClassDriverLUN >"$1/IOClass"
      : >"$1/data"
      exec -a "morvbe://Fault%20Plotter/efcdab8967452301/?fw" "$2" 1 user title 1 ""' \
      bash "$lun" "$MORVBE" "$room" <"$in" 2>"$WORK/err") &
    BE_PID=$!
    wait_backend
    expect_one_error "fulldisk round $i: $size bytes into $room KiB"
  done
  report fulldisk $passed $failed
}

case $SCENARIO in
  sigterm | vanish | junk) start_sim "Fault Plotter=0123456789abcdef"; "run_$SCENARIO" ;;
  fulldisk) run_fulldisk ;;
  all) start_sim "Fault Plotter=0123456789abcdef"; run_sigterm; run_vanish; run_junk; run_fulldisk ;;
  *) echo "unknown scenario $SCENARIO (sigterm, vanish, junk, fulldisk, all)" >&2; exit 2 ;;
esac
echo "$TOTAL_PASSED passed, $TOTAL_FAILED failed"
[ "$TOTAL_FAILED" = 0 ]
