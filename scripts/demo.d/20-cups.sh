#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Printing through CUPS: a private cupsd on 127.0.0.1 (scripts/cups-world) finds the simulated
# FireWire printer through morvbe, a queue is made on it with the shipped queue description, and
# a job sent with lp arrives at the printer byte for byte. The world is stopped by pid at the end.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${MORV_BUILD:-$here/../build}"
export MORV_BIN_DIR="$build/bin"
unset LD_LIBRARY_PATH
base=$(mktemp -d /tmp/morv-cups-demo.XXXXXX)
chmod 0755 "$base"  # cupsd runs the filter as lp, which must reach the world
world="$base/world"

cleanup() {
  "$here/cups-world" stop "$world" || true
  rm -rf "$base"
}
trap cleanup EXIT

echo "== private cupsd and printer simulator"
"$here/cups-world" start "$world" --printer "Torvi Demo Plotter (FW)=08e05005a09f0a00" >"$base/env"
cat "$base/env"
CUPS_SERVER=$(sed -n 's/^CUPS_SERVER=//p' "$base/env")
export CUPS_SERVER

echo "== lpinfo -v (cups-deviced runs morvbe without arguments)"
lpinfo -v
uri=$(lpinfo -v | sed -n 's/^direct \(morvbe:\/\/.*\/?fw\)$/\1/p' | head -1)
echo "device URI: $uri"

echo "== lpadmin: queue \"plotter\" with the pass-through queue description"
lpinfo -m | grep morv
lpadmin -p plotter -v "$uri" -m morv/morv-passthrough.ppd \
  -o printer-error-policy=retry-job -E 2>&1 | grep -v "deprecated" || true
lpstat -v plotter

echo "== lp a 1 MiB job while the printer is busy for 3 seconds"
head -c 1048576 /dev/urandom >"$base/job.prn"
"$here/cups-world" ctl "$world" busy 3 >/dev/null
id=$(lp -d plotter -t "Site plan" "$base/job.prn" | sed -n 's/^request id is plotter-\([0-9]*\).*/\1/p')
echo "job $id"
for _ in $(seq 300); do
  lpstat -l -p plotter | sed -n 's/^\t\(The printer.*\)$/  printer state: \1/p' | sort -u
  lpstat -W completed -o plotter | grep -q "^plotter-$id " && break
  sleep 0.2
done | uniq

echo "== the job's end state in CUPS"
lpstat -W completed -o plotter
grep -E "\[Job $id\] (Job completed|.*backend/morvbe\) exited|.*backend/morvbe\) stopped)" \
  "$world/log/error_log" | sed 's/^. \[[^]]*\] /  /'

echo "== what the printer received"
for _ in $(seq 50); do [ -e "$world/jobs/job-0001.end" ] && break; sleep 0.1; done
echo "job-0001.end: $(cat "$world/jobs/job-0001.end")"
cmp "$base/job.prn" "$world/jobs/job-0001.prn" && echo "identical to the file sent with lp"
sha256sum "$base/job.prn" "$world/jobs/job-0001.prn" | sed "s|$base/||"
