#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# One watcher scan over 10,000 handled PDFs against the floor loop (readdir with its entry
# type, one folder-relative getxattr per file).
# Usage: bench/watcher/run.sh [build-folder] [files] [rounds]; target: ratio at most 1.2.
set -euo pipefail
build="${1:-${MORV_BUILD:-$(dirname "$0")/../../build}}"
out=$("$build/bin/watcher_scan_bench" "${2:-10000}" "${3:-15}")
echo "$out"
ratio=$(sed -n 's/^ratio: //p' <<<"$out")
if awk -v r="$ratio" 'BEGIN { exit !(r <= 1.2) }'; then
  echo "within target (<= 1.2x)"
else
  echo "above target (<= 1.2x)"
  exit 1
fi
