#!/bin/sh
# Start to first paint of brevimo.exe under Wine (on Xvfb, in the window tests' prefix), against
# a bare Win32 window with the same seven controls; one run prints both medians and the ratio.
#   bench/windows_first_paint.sh [BUILD_DIR] [RUNS]     (default build/windows, 15)
set -eu
cd "$(dirname "$0")/.."
build=${1:-build/windows}
runs=${2:-15}
cmake --build "$build" --target brevimo brevimo_bench_minimal_window brevimo_bench_first_paint
tools/wine-run-window.sh "$build/wineprefix-window" \
  "$build/bench/windows/brevimo_bench_first_paint.exe" "$runs" \
  "$build/bench/windows/brevimo_bench_minimal_window.exe" "$build/src/winui/brevimo.exe"
