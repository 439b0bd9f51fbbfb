#!/bin/sh
# Whether a batch keeps within the public services' limits: brevimo-cli --jobs 8 --parallel
# shortens COUNT addresses with data/services/public.ini pointed at the public services' local
# stand-ins, which keep the limits their services publish (brevimo-demo-services --limits), every
# time window divided by SCALE; the file's minInterval values are divided by SCALE alike.
#
# Two runs: (a) public.ini as shipped; (b) without its maxConnections and minInterval lines. Each
# prints the links it got, the rate-limited answers it caused (status 429, or a service's own
# sign), the services' pauses that followed, and its time. Then (a)'s time against its floor:
# COUNT times the longest scaled minInterval, the least time any client keeping to the limits
# needs. Exit status 1 when (a) caused a rate-limited answer or missed a link.
#
#   bench/public_limits.sh [BUILD_DIR]     (default build/release)
#
# COUNT (default 1000), SCALE (default 40), BREVIMO_BENCH_PORT_BASE (default 21700).
# minInterval is a little over each published rate (public.ini says why), so a request may
# arrive up to a tenth of a window late without two falling into one window: at SCALE 40 that is
# 2.5 ms for cleanuri, which a machine busy with other work can exceed. Run it on a quiet
# machine, or with a smaller SCALE (and COUNT) on a busy one.
set -eu
build=${1:-build/release}
cli=$build/src/cli/brevimo-cli
demo=$build/src/demo/brevimo-demo-services
count=${COUNT:-1000}
scale=${SCALE:-40}
base=${BREVIMO_BENCH_PORT_BASE:-21700}
public=$(dirname "$0")/../data/services/public.ini
for program in "$cli" "$demo"; do
  [ -x "$program" ] || { echo "missing $program: build brevimo-cli and brevimo-demo-services" >&2; exit 2; }
done
work=$(mktemp -d)
# Runs are recorded in a history of the scratch folder, never in the user\'s.
export XDG_STATE_HOME="$work/state"
demo_pid=
trap '[ -n "$demo_pid" ] && kill "$demo_pid" 2>/dev/null; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

"$demo" --port-base "$base" --print-config --public "$public" |
  awk -v s="$scale" '/^minInterval *=/ { v = $3 / s; printf "minInterval = %d\n", (v == int(v) ? v : int(v) + 1); next } { print }' \
    >"$work/limits.ini"
grep -v -e '^maxConnections *=' -e '^minInterval *=' "$work/limits.ini" >"$work/none.ini"
"$demo" --port-base "$base" --limits "$scale" >"$work/demo.log" 2>&1 &
demo_pid=$!
tries=0
until "$cli" --config "$work/none.ini" --timeout 2 https://example.com/ready >/dev/null 2>&1; do
  tries=$((tries + 1))
  if [ "$tries" -ge 50 ] || ! kill -0 "$demo_pid" 2>/dev/null; then
    echo "the demo services did not start:" >&2; cat "$work/demo.log" >&2; exit 2
  fi
  sleep 0.2
done
sleep 2  # the stand-ins' windows forget the requests of the start-up check
services=$("$cli" --config "$work/limits.ini" --list-services | grep -vc '^#')
awk -v n="$count" 'BEGIN { for (i = 0; i < n; i++) printf "example.com/batch/%d\n", i }' >"$work/in"
floor=$(awk -v n="$count" '/^minInterval *=/ { if ($3 > m) m = $3 } END { printf "%.1f", n * m / 1000 }' "$work/limits.ini")

printf '%s addresses, %s services, limits scaled 1/%s\n\n' "$count" "$services" "$scale"
printf '%-24s %9s %13s %9s %9s\n' run links 'rate limited' paused 'wall s'
# run LABEL CONFIG: sets links, limited and wall.
run() {
  start=$(date +%s.%N)
  "$cli" --config "$2" --jobs 8 --parallel --json <"$work/in" >"$work/out" 2>/dev/null || true
  wall=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }')
  links=$(grep -o '"link": ' "$work/out" | wc -l)
  # A pause's report names the time left; the answer that caused it names a Retry-After or none.
  all=$(grep -o '"reason": "rate limited[^"]*"' "$work/out" | wc -l)
  paused=$(grep -o '"reason": "rate limited (retry after [0-9]* s)"' "$work/out" | wc -l)
  limited=$((all - paused))
  printf '%-24s %9s %13s %9s %9s\n' "$1" "$links" "$limited" "$paused" "$wall"
  # Which services answered "rate limited", and how often.
  grep -o '"reason": "rate limited", "name": "[^"]*"' "$work/out" | sed 's/.*"name": "//; s/"$//' |
    sort | uniq -c | awk '{ printf "  %s: %s rate-limited answers\n", $2, $1 }'
}
run "public.ini" "$work/limits.ini"
links_a=$links limited_a=$limited wall_a=$wall
sleep 2
run "without its limits" "$work/none.ini"
echo
awk -v w="$wall_a" -v f="$floor" 'BEGIN { printf "public.ini: %.1f s against a floor of %.1f s: %.2f\n", w, f, (f > 0 ? w / f : 0) }'
if [ "$limited_a" -ne 0 ] || [ "$links_a" -ne $((count * services)) ]; then
  echo "public.ini: $limited_a rate-limited answers, $links_a of $((count * services)) links" >&2
  exit 1
fi
