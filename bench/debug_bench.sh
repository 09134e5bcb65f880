#!/usr/bin/env bash
# The debug test's module and device ping delays beside the same round trips measured outside
# the program (the simulator's record, ping from the PC namespace), in one run. Needs root.
#   bench/debug_bench.sh [RUNS] [PINGDELAY_MS]
# MURVIK_BENCH_BUILD picks the build folder (default build-bench, configured RelWithDebInfo).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${MURVIK_BENCH_BUILD:-build-bench}
if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DMURVIK_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$BUILD" --target murvikd murvik-sim tapinstall setupc >/dev/null
/usr/bin/python3 bench/debug_measure.py "$BUILD" "$@"
