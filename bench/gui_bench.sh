#!/usr/bin/env bash
# The desktop program's CPU, memory and start-up beside murvikd and a bare Qt window.
#   bench/gui_bench.sh [SECONDS] [MODULES] [FRAMES] [STARTS] [CPU_RUNS]
# MURVIK_BENCH_BUILD picks the build folder (default build-bench, configured RelWithDebInfo).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${MURVIK_BENCH_BUILD:-build-bench}
if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DMURVIK_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$BUILD" --target MURVIK3 murvikd murvik-sim bare_qt_window >/dev/null
/usr/bin/python3 bench/gui_measure.py "$BUILD" "$@"
