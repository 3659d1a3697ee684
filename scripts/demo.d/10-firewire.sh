#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# FireWire printing: the printer simulator publishes a printer under a temporary MORV_ROOT, the
# backend lists it and prints a job to it through the real library, with a busy spell so the
# status lines show; then the stored job is compared with what was sent. Everything started
# here is stopped by its pid.
set -euo pipefail
build="${MORV_BUILD:-$(cd "$(dirname "$0")/../.." && pwd)/build}"
root=$(mktemp -d /tmp/morv-firewire-demo.XXXXXX)
export MORV_ROOT="$root"
unset LD_LIBRARY_PATH
sim_pid=""

cleanup() {
  if [ -n "$sim_pid" ]; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$root"
}
trap cleanup EXIT

sim="$build/bin/morv-fwsim"
ctl="$root/jobs/control.sock"
echo "== printer simulator"
"$sim" --jobs "$root/jobs" --printer "Torvi Demo Plotter (FW)=08e05005a09f0a00" \
  >"$root/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do [ -S "$ctl" ] && break; sleep 0.1; done
[ -S "$ctl" ] || { cat "$root/sim.log"; exit 1; }
cat "$root/sim.log"

echo "== morvbe lists the attached printers"
"$build/bin/morvbe"
uri=$("$build/bin/morvbe" | sed -n 's/^direct \(morvbe:\/\/[^"]*\/?fw\) .*/\1/p' | head -1)
echo "device URI: $uri"

echo "== a 1 MiB job to a printer that is busy for 3 seconds"
head -c 1048576 /dev/urandom >"$root/job.prn"
"$sim" ctl "$ctl" busy 3 >/dev/null
status=0
# The backend's status lines go to standard error; shown here in order with the rest.
(exec -a "$uri" "$build/bin/morvbe" 42 demo "Site plan" 1 "") <"$root/job.prn" 2>&1 || status=$?
echo "morvbe exit status: $status"

echo "== a job while the printer reports paper out for 2 seconds"
"$sim" ctl "$ctl" stop 1001 2 >/dev/null
(exec -a "$uri" "$build/bin/morvbe" 43 demo "Elevation" 1 "") <"$root/job.prn" 2>&1 || status=$?
echo "morvbe exit status: $status"

echo "== what the printer stored"
for _ in $(seq 50); do [ -e "$root/jobs/job-0002.end" ] && break; sleep 0.1; done
for n in 0001 0002; do
  printf 'job %s: %s' "$n" "$(cat "$root/jobs/job-$n.end")"
  echo
  cmp "$root/job.prn" "$root/jobs/job-$n.prn" && echo "  identical to the job sent"
done
sha256sum "$root/job.prn" "$root/jobs/job-0001.prn" "$root/jobs/job-0002.prn" | sed "s|$root/||"

echo "== simulator log"
cat "$root/sim.log"
