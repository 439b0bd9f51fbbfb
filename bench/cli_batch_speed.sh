#!/bin/sh
# How fast brevimo-cli shortens a batch read from standard input, against the demo services
# (started here on their own ports), next to the floor: the same requests made by one bare
# libcurl multi handle with keep-alive (bench/batch_floor.cpp, brevimo_batch_floor).
#
# Timed with /usr/bin/time -v, each with COUNT addresses (example.com/batch/0, ...):
#   (a) brevimo-cli one address and one service after the other (no options);
#   (b) brevimo-cli --jobs 8 --parallel;
#   (c) the floor, 96 transfers in flight, at most 4 connections per server.
# Then the speed-up (a)/(b), target at least 10, the distance to the floor (b)/(c), target at
# most 1.5, and how flat the memory of (b) is: its peak RSS at COUNT addresses against 10.
# Every run must give one link per address and service; a mismatch is reported and makes the
# script end with status 1.
#
#   bench/cli_batch_speed.sh [BUILD_DIR]     (default build/release)
#
# COUNT (default 10000): the batch's addresses. SEQ_COUNT (default COUNT): the addresses of the
# sequential run, which is slow (about 5 ms an address); its time is scaled linearly to COUNT.
# BREVIMO_BENCH_PORT_BASE (default 21500): the demo services listen on BASE+1 to BASE+12.
# BASELINE_BUILD (optional): the build directory of an earlier version. Its brevimo-cli then runs
# the sequential batch too (SEQ_COUNT addresses, scaled), against its own demo services on
# BASE+301 to BASE+312, and the speed-up of --jobs 8 --parallel is also given against it: the
# same comparison on the same machine at the same time.
set -eu
build=${1:-build/release}
cli=$build/src/cli/brevimo-cli
demo=$build/src/demo/brevimo-demo-services
floor=$build/bench/brevimo_batch_floor
count=${COUNT:-10000}
seq_count=${SEQ_COUNT:-$count}
base=${BREVIMO_BENCH_PORT_BASE:-21500}
for program in "$cli" "$demo" "$floor"; do
  [ -x "$program" ] || { echo "missing $program: build brevimo-cli, brevimo-demo-services and brevimo_batch_floor" >&2; exit 2; }
done
work=$(mktemp -d)
# Runs are recorded in a history of the scratch folder, never in the user\'s.
export XDG_STATE_HOME="$work/state"
demo_pid=
old_demo_pid=
trap '[ -n "$demo_pid" ] && kill "$demo_pid" 2>/dev/null; [ -n "$old_demo_pid" ] && kill "$old_demo_pid" 2>/dev/null; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

# start_demo PROGRAM PORT_BASE NAME: starts demo services writing NAME.ini and NAME.log in the
# work folder, sets started_pid, and returns once every service answers one address.
start_demo() {
  "$1" --port-base "$2" --print-config >"$work/$3.ini"
  "$1" --port-base "$2" >"$work/$3.log" 2>&1 &
  started_pid=$!
  tries=0
  until "$floor" --config "$work/$3.ini" --count 1 >/dev/null 2>&1; do
    tries=$((tries + 1))
    if [ "$tries" -ge 50 ] || ! kill -0 "$started_pid" 2>/dev/null; then
      kill "$started_pid" 2>/dev/null
      echo "the demo services ($1) did not start:" >&2; cat "$work/$3.log" >&2; exit 2
    fi
    sleep 0.1
  done
}

start_demo "$demo" "$base" demo
demo_pid=$started_pid
baseline=${BASELINE_BUILD:-}
if [ -n "$baseline" ]; then
  old_cli=$baseline/src/cli/brevimo-cli
  old_demo=$baseline/src/demo/brevimo-demo-services
  for program in "$old_cli" "$old_demo"; do
    [ -x "$program" ] || { echo "missing $program in BASELINE_BUILD" >&2; exit 2; }
  done
  start_demo "$old_demo" $((base + 300)) old-demo
  old_demo_pid=$started_pid
fi
services=$("$cli" --config "$work/demo.ini" --list-services | grep -vc "^#")

addresses() {
  awk -v n="$1" 'BEGIN { for (i = 0; i < n; i++) printf "example.com/batch/%d\n", i }' >"$work/in"
}

# Seconds from /usr/bin/time's "h:mm:ss" or "m:ss.ss".
seconds() {
  sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time" |
    awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; printf "%.2f\n", s }'
}

mismatches=0
printf '%s addresses, %s services on 127.0.0.1:%s-%s\n\n' "$count" "$services" \
  $((base + 1)) $((base + services))
printf '%-30s %9s %9s %9s %13s\n' run addresses links 'wall s' 'peak RSS KiB'

# measure LABEL ADDRESSES LINKS_FROM COMMAND...: runs COMMAND under /usr/bin/time -v with the
# addresses on standard input; LINKS_FROM is "cli" (one output line per link) or "floor" (its
# requests less its failures). Sets wall (seconds) and kib (peak RSS).
measure() {
  label=$1 n=$2 from=$3
  shift 3
  addresses "$n"
  status=0
  /usr/bin/time -v -o "$work/time" "$@" <"$work/in" >"$work/out" 2>"$work/err" || status=$?
  wall=$(seconds)
  kib=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time")
  if [ "$from" = cli ]; then
    links=$(grep -vc '^#' "$work/out" || true)
  else
    links=$(awk '/^requests:/ { r = $2 } /^failures:/ { f = $2 } END { print r - f }' "$work/out")
  fi
  printf '%-30s %9s %9s %9s %13s\n' "$label" "$n" "$links" "$wall" "$kib"
  expected=$((n * services))
  if [ "$links" -ne "$expected" ] || [ "$status" -ne 0 ]; then
    mismatches=$((mismatches + 1))
    echo "  MISMATCH: $links links where $expected were expected, exit status $status:"
    head -5 "$work/err" | sed 's/^/  /'
  fi
}

if [ -n "$baseline" ]; then
  measure "baseline sequential" "$seq_count" cli "$old_cli" --config "$work/old-demo.ini"
  wall_old=$wall
fi
measure "sequential" "$seq_count" cli "$cli" --config "$work/demo.ini"
wall_seq=$wall
measure "--jobs 8 --parallel" "$count" cli "$cli" --config "$work/demo.ini" --jobs 8 --parallel
wall_par=$wall kib_par=$kib
measure "floor (libcurl multi)" "$count" floor "$floor" --config "$work/demo.ini" --count "$count"
wall_floor=$wall
cp "$work/out" "$work/floor.out"
measure "--jobs 8 --parallel" 10 cli "$cli" --config "$work/demo.ini" --jobs 8 --parallel
kib_small=$kib

echo
sed -n -e 's/^connections opened: /floor, connections opened: /p' \
  -e 's/^redirects followed: /floor, redirects followed: /p' "$work/floor.out"
seq_wall=$(awk -v w="$wall_seq" -v a="$seq_count" -v b="$count" 'BEGIN { printf "%.2f", w * b / a }')
if [ "$seq_count" -ne "$count" ]; then
  echo "sequential: $seq_count addresses in $wall_seq s, scaled linearly to $count: $seq_wall s"
fi
awk -v s="$seq_wall" -v p="$wall_par" -v f="$wall_floor" -v big="$kib_par" -v small="$kib_small" \
  -v n="$count" 'BEGIN {
  up = p > 0 ? s / p : 0; gap = f > 0 ? p / f : 0
  printf "speed-up, sequential / (--jobs 8 --parallel): %.2f (target >= 10: %s)\n", up,
    (up >= 10 ? "met" : "not met")
  printf "(--jobs 8 --parallel) / floor: %.2f (target <= 1.5: %s)\n", gap,
    (gap <= 1.5 ? "met" : "not met")
  printf "memory, peak RSS of --jobs 8 --parallel at %d / at 10 addresses: %.2f\n", n, big / small
}'
if [ -n "$baseline" ]; then
  awk -v w="$wall_old" -v a="$seq_count" -v b="$count" -v p="$wall_par" 'BEGIN {
    old = w * b / a; up = p > 0 ? old / p : 0
    printf "baseline sequential, scaled to %d addresses: %.2f s\n", b, old
    printf "speed-up, baseline sequential / (--jobs 8 --parallel): %.2f (target >= 10: %s)\n",
      up, (up >= 10 ? "met" : "not met")
  }'
fi
[ "$mismatches" -eq 0 ] || { echo "$mismatches run(s) without the expected links"; exit 1; }
