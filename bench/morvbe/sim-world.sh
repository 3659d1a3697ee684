# SPDX-License-Identifier: Apache-2.0
# Sourced by the backend's bench and fault scripts: a scratch folder removed on exit, a private
# MORV_ROOT, the real library through the backend's RUNPATH, and the printer simulator.
#
#   sim_world PREFIX            makes WORK (mktemp), sets JOBS, CONTROL, MORV_ROOT, the trap
#   start_sim "NAME=GUID"       starts the simulator on CONTROL, storing jobs in JOBS

sim_world() {
  WORK=$(mktemp -d "${TMPDIR:-/var/tmp}/$1.XXXXXX")
  SIM_PID=
  trap sim_world_cleanup EXIT
  export MORV_ROOT=$WORK/root
  unset LD_LIBRARY_PATH PRINTER_STATE_REASONS
  JOBS=$WORK/jobs
  CONTROL=$WORK/control.sock
}

sim_world_cleanup() {
  [ -n "$SIM_PID" ] && kill "$SIM_PID" 2>/dev/null && wait "$SIM_PID" 2>/dev/null
  rm -rf "$WORK"
}

start_sim() {
  "$FWSIM" --jobs "$JOBS" --control "$CONTROL" --printer "$1" >"$WORK/fwsim.log" 2>&1 &
  SIM_PID=$!
  for _ in $(seq 100); do [ -S "$CONTROL" ] && return 0; sleep 0.05; done
  echo "simulator did not start" >&2
  exit 2
}
