#!/bin/sh
# brevimo-cli's history modes over a history of 10 and of 100,000 entries (each about 330 bytes:
# an address and three links, one of them not verified): wall time and peak resident size of
# --history, --history --json, --history --search (a text found in one entry in a thousand) and
# --history-csv. The listings stream the file newest first, so the peak sizes of the two
# histories should be close. Goals: each listing of 100,000 entries under 0.5 s; peak RSS of
# 100,000 against 10 entries within 1.2 times.
#
#   bench/cli_history.sh [BUILD_DIR]     (default build/release)
set -eu
build=${1:-build/release}
cli=$build/src/cli/brevimo-cli
work=$(mktemp -d)
export XDG_STATE_HOME="$work/state"
trap 'rm -rf "$work"' EXIT
history=$XDG_STATE_HOME/brevimo/history.jsonl
mkdir -p "$(dirname "$history")"
printf '[run]\ncheck = no\n' >"$work/settings.ini"

# Writes a history of COUNT entries, oldest first, one second apart.
make_history() {
  awk -v n="$1" 'BEGIN {
    for (i = 0; i < n; i++) {
      t = 1797000000 + i
      s = t % 60; m = int(t / 60) % 60; h = int(t / 3600) % 24
      printf "{\"time\": \"2026-12-%02dT%02d:%02d:%02dZ\", \"source\": \"cli\", ", 1 + int(i / 86400) % 28, h, m, s
      printf "\"address\": \"https://example.com/articles/%d?ref=%s\", \"links\": [", i, (i % 1000 == 7 ? "needle" : "feed")
      printf "{\"service\": 1, \"link\": \"https://is.gd/a%d\", \"name\": \"isgd\", \"verified\": true}, ", i
      printf "{\"service\": 2, \"link\": \"https://v.gd/b%d\", \"name\": \"vgd\", \"verified\": false, \"check\": \"preview page\"}, ", i
      printf "{\"service\": 3, \"link\": \"https://da.gd/c%d\", \"name\": \"dagd\"}], \"failures\": []}\n", i
    }
  }' >"$history"
}

# measure NAME COUNT ARGS...: prints "NAME, COUNT entries: WALL s, peak RSS KIB KiB".
measure() {
  name=$1 count=$2
  shift 2
  /usr/bin/time -f '%e %M' -o "$work/time" "$cli" --config "$work/settings.ini" "$@" \
    >"$work/out" 2>"$work/err" || { echo "brevimo-cli $*: failed"; cat "$work/err"; exit 1; }
  set -- $(cat "$work/time")
  echo "$name, $count entries: $1 s, peak RSS $2 KiB, $(wc -l <"$work/out") lines out"
  eval "kib_${tag}_$count=$2"
}

for count in 10 100000; do
  make_history "$count"
  echo "history of $count entries: $(wc -c <"$history") bytes"
  tag=text measure "--history" "$count" --history
  tag=json measure "--history --json" "$count" --history --json
  tag=search measure "--history --search needle" "$count" --history --search needle
  tag=csv measure "--history-csv -" "$count" --history-csv -
done
for tag in text json search csv; do
  eval "a=\$kib_${tag}_10 b=\$kib_${tag}_100000"
  awk -v t="$tag" -v a="$a" -v b="$b" 'BEGIN { printf "peak RSS %s, 100000/10: %.2f\n", t, b / a }'
done
