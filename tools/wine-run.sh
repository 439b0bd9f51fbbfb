#!/bin/sh
# Runs a Windows program under Wine: wine-run.sh PREFIX PROGRAM.exe [ARGUMENTS...]
#
# PREFIX is a Wine prefix of the build's own (CMake passes build/windows/wineprefix). It is made
# on first use, under a lock so that tests started in parallel wait for one another, with Mono
# and Gecko switched off so that no installer dialog comes up. Wine's own messages are silenced;
# the program's output and exit status pass through.
set -eu

if [ $# -lt 2 ]; then
  echo "usage: $0 WINEPREFIX PROGRAM.exe [ARGUMENTS...]" >&2
  exit 2
fi
WINEPREFIX=$(realpath -m "$1")  # Wine takes absolute paths only
shift
export WINEPREFIX
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
# Wine would otherwise try a display for windows the console programs never open.
unset DISPLAY WAYLAND_DISPLAY

if [ -x /usr/lib/wine/wine64 ]; then
  wine=/usr/lib/wine/wine64
  export WINELOADER=$wine
else
  wine=$(command -v wine64 || command -v wine)
fi

mkdir -p "$(dirname "$WINEPREFIX")"
(
  flock 9
  if [ ! -f "$WINEPREFIX/.brevimo-ready" ]; then
    "$wine" wineboot -i >/dev/null 2>&1 || true
    wineserver -w
    touch "$WINEPREFIX/.brevimo-ready"
  fi
) 9>"$WINEPREFIX.lock"

exec "$wine" "$@"
