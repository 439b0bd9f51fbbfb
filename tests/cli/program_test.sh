#!/usr/bin/env bash
# brevimo-demo-services and brevimo-cli as a user runs them, the Linux programs or the Windows
# ones under Wine:
#
#   program_test.sh outputs   WORK_DIR EXPECTED_DIR DEMO CLI [RUNNER...]
#   program_test.sh interrupt WORK_DIR DEMO CLI [RUNNER...]
#   program_test.sh qr        WORK_DIR DEMO CLI [RUNNER...]
#   program_test.sh history   WORK_DIR DEMO CLI [RUNNER...]
#
# RUNNER (tools/wine-run.sh PREFIX for the .exe files) goes before each program.
#
# outputs: the demo services on port base 19300; the CLI shortens two fixed addresses in text,
#   --raw and --json modes (the last reading them from standard input), and each output must be
#   EXPECTED_DIR/text.out, raw.out or json.out byte for byte. The demo's short codes follow its
#   counter, so a fresh demo asked in this order gives the same bytes every time; both platforms
#   compare with the same files.
# interrupt: the demo services on port base 19320, holding every answer back for a minute; the
#   CLI gets SIGINT (Ctrl+C, which Wine hands to the program as a console event) while service 1
#   keeps it waiting, and must end at once, with the status of a program stopped so.
# qr: the demo services on port base 19340, asked through three services of the settings' own
#   whose prefixes make links with '&' and '%', with CJK, and of about 2 KiB; the CLI writes their
#   QR codes with --qr-dir for two addresses, and zbarimg (zbar-tools) must read each PNG file
#   back as the link --json printed, byte for byte.
# history (Linux): the demo services on port base 19360, service 1 alone asked, links unchecked;
#   two CLIs at once each shorten 500 addresses read from standard input into the one history of
#   $XDG_STATE_HOME, which must then hold 1,000 whole entries, each address once, and --history
#   --json must list them all.
#
# The port bases lie below the range tests pick free ports from (20000 and up) and below Linux's
# ephemeral ports. When another run of this script holds them (the Linux and the Windows build
# tested at the same time), the demo is started again until they are free.
set -euo pipefail

# Wine converts the arguments and file names from the locale's encoding: UTF-8, as on Linux.
export LC_ALL=C.UTF-8

mode=$1
work=$2
shift 2
mkdir -p "$work"
rm -rf "${work:?}"/*  # the qr mode leaves a folder of its own
# The runs are recorded in a history of the work folder's, never in the user's.
export XDG_STATE_HOME="$work/state"

demo_pid=
stop_demo() {
  if [ -n "$demo_pid" ]; then
    kill "$demo_pid" 2>/dev/null || true
    wait "$demo_pid" 2>/dev/null || true
    demo_pid=
  fi
}
trap stop_demo EXIT

fail() {
  echo "program_test: $*" >&2
  exit 1
}

# start_demo BASE [OPTIONS...]: starts the demo services and waits until they listen; writes the
# settings file pointing at them to $work/demo.ini.
start_demo() {
  local base=$1
  shift
  "${runner[@]}" "$demo" --port-base "$base" --print-config >"$work/demo.ini"
  for _ in $(seq 120); do
    "${runner[@]}" "$demo" --port-base "$base" "$@" >"$work/demo.log" 2>&1 &
    demo_pid=$!
    for _ in $(seq 300); do
      grep -q "services 1 to 12 listen on" "$work/demo.log" && return 0
      kill -0 "$demo_pid" 2>/dev/null || break
      sleep 0.1
    done
    wait "$demo_pid" 2>/dev/null || true
    demo_pid=
    # A port in use: "address already in use", under Wine "unknown error (10048)" (WSAEADDRINUSE).
    grep -qE "address already in use|\(10048\)" "$work/demo.log" ||
      fail "the demo did not start: $(cat "$work/demo.log")"
    sleep 1
  done
  fail "ports $((base + 1)) and on stayed in use"
}

# expect_same NAME: $work/NAME equals $expected/NAME byte for byte.
expect_same() {
  if ! cmp -s "$expected/$1" "$work/$1"; then
    echo "program_test: $1 differs from $expected/$1:" >&2
    cmp "$expected/$1" "$work/$1" >&2 || true
    diff -u <(od -An -c "$expected/$1") <(od -An -c "$work/$1") | head -40 >&2 || true
    exit 1
  fi
}

outputs() {
  local first='example.com/search?q=short links&page=2'
  local second='中文.example/路径?名=值'
  start_demo 19300
  "${runner[@]}" "$cli" --config "$work/demo.ini" "$first" "$second" >"$work/text.out" ||
    fail "text mode: status $?"
  "${runner[@]}" "$cli" --config "$work/demo.ini" --raw "$first" "$second" >"$work/raw.out" ||
    fail "--raw: status $?"
  printf '%s\r\n%s\n' "$first" "$second" |
    "${runner[@]}" "$cli" --config "$work/demo.ini" --json >"$work/json.out" ||
    fail "--json: status $?"
  for name in text.out raw.out json.out; do expect_same "$name"; done
  echo "program_test: text, --raw and --json outputs are the expected bytes"
}

# Whether a connection to 127.0.0.1:PORT is established (the client's side: remote address and
# state "01" side by side in /proc/net/tcp).
connected_to() {
  grep -q "0100007F:$(printf '%04X' "$1") 01 " /proc/net/tcp
}

interrupt() {
  start_demo 19320 --delay 60000
  # Job control: a background job of a script would otherwise ignore SIGINT.
  set -m
  "${runner[@]}" "$cli" --config "$work/demo.ini" example.com/a >"$work/out" 2>"$work/err" &
  local cli_pid=$!
  set +m
  for _ in $(seq 600); do
    connected_to 19321 && break
    kill -0 "$cli_pid" 2>/dev/null || fail "the CLI ended before it asked service 1"
    sleep 0.1
  done
  connected_to 19321 || fail "the CLI never reached service 1"
  kill -INT "$cli_pid"
  # Service 1 alone would keep it for a minute, the twelve for twelve.
  for _ in $(seq 150); do
    kill -0 "$cli_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$cli_pid" 2>/dev/null; then
    kill -KILL "$cli_pid"
    fail "the CLI still ran 15 s after SIGINT"
  fi
  local status=0
  wait "$cli_pid" || status=$?
  # Linux: killed by SIGINT (128 + 2). Windows: STATUS_CONTROL_C_EXIT (0xC000013A), of which Wine
  # passes the low byte on.
  local expected_status=130
  [ ${#runner[@]} -eq 0 ] || expected_status=58
  [ "$status" -eq "$expected_status" ] || fail "status $status after SIGINT, not $expected_status"
  [ ! -s "$work/out" ] || fail "output after SIGINT: $(cat "$work/out")"
  echo "program_test: SIGINT ended the waiting CLI at once (status $status)"
}

# The link that --json printed for service NAME in line LINE of FILE (links hold no '"' here).
json_link() {
  sed -n "$2p" "$1" | grep -oE "\"link\": \"[^\"]*\", \"name\": \"$3\"" |
    sed -E 's/^"link": "(.*)", "name": .*$/\1/'
}

qr() {
  start_demo 19340
  local long
  long=$(printf '%02000d' 7)
  # Service 2's stand-in gives its whole answer as the link: the prefix goes before it.
  local url="http://127.0.0.1:19342/addplain?cloak=0&url={address}&d=short.example.com"
  cat >"$work/qr.ini" <<EOF
[service.amp]
url = $url
prefix = http://s.example/a?b=1&c=%E4%B8%AD+2&d=
[service.cjk]
url = $url
prefix = http://短.example/中文?名=值&u=
[service.long]
url = $url
prefix = http://s.example/$long?u=
[services]
ask = amp cjk long
[run]
check = no
EOF
  local dir="$work/codes"
  "${runner[@]}" "$cli" --config "$work/qr.ini" --qr-dir "$dir" --json example.com/a example.com/b \
    >"$work/qr.json" || fail "--qr-dir: status $?"
  [ "$(grep -o '"qr": ' "$work/qr.json" | wc -l)" -eq 6 ] ||
    fail "--json names no file for some link: $(cat "$work/qr.json")"
  local address name link file read
  for address in 1 2; do
    for name in amp cjk long; do
      link=$(json_link "$work/qr.json" "$address" "$name")
      [ -n "$link" ] || fail "no link of $name for address $address: $(cat "$work/qr.json")"
      file="$dir/$address-$name.png"
      [ -f "$file" ] || fail "no $file"
      read=$(zbarimg -q --raw "$file" 2>/dev/null) || fail "zbarimg could not read $file"
      [ "$read" = "$link" ] || fail "$file reads as '$read', not '$link'"
    done
  done
  echo "program_test: every --qr-dir file reads back as its link"
}

history() {
  start_demo 19360
  cat "$work/demo.ini" - >"$work/one.ini" <<EOF
[services]
ask = 1
[run]
check = no
EOF
  seq -f 'example.com/first/%g' 500 >"$work/first.in"
  seq -f 'example.com/second/%g' 500 >"$work/second.in"
  "${runner[@]}" "$cli" --config "$work/one.ini" --no-check <"$work/first.in" >"$work/first.out" &
  local first_pid=$!
  "${runner[@]}" "$cli" --config "$work/one.ini" --no-check <"$work/second.in" >"$work/second.out" &
  local second_pid=$!
  wait "$first_pid" || fail "the first CLI: status $?"
  wait "$second_pid" || fail "the second CLI: status $?"
  local file="$work/state/brevimo/history.jsonl"
  [ -f "$file" ] || fail "no history at $file"
  python3 - "$file" <<'PY' || fail "the history is not 1,000 whole entries"
import json, sys
addresses = []
with open(sys.argv[1], encoding="utf-8") as f:
    for line in f:
        entry = json.loads(line)
        assert entry["source"] == "cli" and len(entry["links"]) == 1, line
        addresses.append(entry["address"])
expected = [f"example.com/{name}/{i}" for name in ("first", "second") for i in range(1, 501)]
assert sorted(addresses) == sorted(expected), f"{len(addresses)} entries, some lost or doubled"
PY
  local listed
  listed=$("${runner[@]}" "$cli" --config "$work/one.ini" --history --json | wc -l)
  [ "$listed" -eq 1000 ] || fail "--history --json listed $listed entries, not 1000"
  echo "program_test: two CLIs at once recorded 1,000 whole entries"
}

case $mode in
  outputs)
    expected=$1 demo=$2 cli=$3
    shift 3
    runner=("$@")
    outputs
    ;;
  interrupt | qr | history)
    demo=$1 cli=$2
    shift 2
    runner=("$@")
    "$mode"
    ;;
  *) fail "unknown mode $mode" ;;
esac
