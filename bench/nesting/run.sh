#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# The free layout's nesting against the area bound, each job alone, and MaxRects
# best-short-side-fit, on the fixed seeded sets of nesting_bench.cpp (see README, "Benchmarks").
#
#   bench/nesting/run.sh [build-folder]
set -euo pipefail
build=$(cd "${1:-${MORV_BUILD:-build}}" && pwd)
[[ -x $build/bin/nesting_bench ]] || { echo "build nesting_bench first" >&2; exit 1; }
exec "$build/bin/nesting_bench"
