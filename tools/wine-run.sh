#!/bin/sh
# Runs a Windows program under Wine: wine-run.sh [--display] PREFIX PROGRAM.exe [ARGUMENTS...]
#
# PREFIX is a Wine prefix of the build's own (CMake passes build/windows/wineprefix). It is made
# on first use, under a lock so that tests started in parallel wait for one another, with Mono
# and Gecko switched off so that no installer dialog comes up. Wine's own messages are silenced;
# the program's output and exit status pass through.
#
# Console programs run without a display. With --display the program keeps DISPLAY (it opens
# windows), and the prefix's Wine processes are ended after it, so that no Wine desktop outlives
# the X display it was started on (tools/wine-run-window.sh gives it a virtual one).
set -eu

display=no
if [ "${1:-}" = "--display" ]; then
  display=yes
  shift
fi
if [ $# -lt 2 ]; then
  echo "usage: $0 [--display] WINEPREFIX PROGRAM.exe [ARGUMENTS...]" >&2
  exit 2
fi
WINEPREFIX=$(realpath -m "$1")  # Wine takes absolute paths only
shift
export WINEPREFIX
export WINEDEBUG=-all
# No .NET or Gecko installer dialogs; no menu entries or file associations written to the host's
# desktop for the shortcuts that programs (an installer) make.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# Wine would otherwise try a display for windows the console programs never open.
if [ "$display" = no ]; then
  unset DISPLAY WAYLAND_DISPLAY
fi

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
  # Windows go on a virtual desktop, one X window of Wine's own: no window manager is asked
  # anything, so showing and destroying a window takes no time (on a bare X display Wine waits
  # up to 2 s for each window to be unmapped).
  if [ "$display" = yes ] && [ ! -f "$WINEPREFIX/.brevimo-desktop" ]; then
    desktops='HKCU\Software\Wine\Explorer'
    "$wine" reg add "$desktops" /v Desktop /d Default /f >/dev/null 2>&1
    "$wine" reg add "$desktops\Desktops" /v Default /d 1280x1024 /f >/dev/null 2>&1
    wineserver -w
    touch "$WINEPREFIX/.brevimo-desktop"
  fi
) 9>"$WINEPREFIX.lock"

if [ "$display" = no ]; then
  exec "$wine" "$@"
fi
status=0
"$wine" "$@" || status=$?
wineserver -k >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true
exit $status
