#!/bin/sh
# Peak resident size of brevimo-cli for a batch of addresses read from standard input: 10 and
# 10,000 addresses against the demo services (started here on their own ports). Standard input
# is read address by address, so the two figures should be close.
#
#   bench/cli_batch_memory.sh [BUILD_DIR]     (default build/release)
set -eu
build=${1:-build/release}
cli=$build/src/cli/brevimo-cli
demo=$build/src/demo/brevimo-demo-services
base=${BREVIMO_BENCH_PORT_BASE:-28600}
work=$(mktemp -d)
# Runs are recorded in a history of the scratch folder, never in the user\'s.
export XDG_STATE_HOME="$work/state"
trap 'kill "$demo_pid" 2>/dev/null; rm -rf "$work"' EXIT

"$demo" --port-base "$base" >/dev/null 2>&1 &
demo_pid=$!
"$demo" --port-base "$base" --print-config >"$work/demo.ini"
sleep 0.5

# Prints "COUNT addresses: peak RSS KIB KiB, SECONDS s".
measure() {
  count=$1
  awk -v n="$count" 'BEGIN { for (i = 0; i < n; i++) printf "example.com/batch/%d\n", i }' \
    >"$work/in"
  /usr/bin/time -v "$cli" --config "$work/demo.ini" --parallel <"$work/in" >"$work/out" \
    2>"$work/time" || { echo "brevimo-cli failed:"; tail -5 "$work/time"; exit 1; }
  kib=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time")
  wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time")
  lines=$(grep -vc '^#' "$work/out" || true)
  echo "$count addresses: peak RSS $kib KiB, $lines links, wall $wall"
  eval "kib_$count=$kib"
}

measure 10
measure 10000
awk -v a="$kib_10" -v b="$kib_10000" 'BEGIN { printf "ratio 10000/10: %.2f\n", b / a }'
