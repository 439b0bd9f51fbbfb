#!/bin/sh
# Runs a Windows program that opens windows under Wine on a virtual X display of its own:
#   wine-run-window.sh PREFIX PROGRAM.exe [ARGUMENTS...]
#
# PREFIX should be a Wine prefix used for window programs only (CMake passes
# build/windows/wineprefix-window): its Wine desktop belongs to one Xvfb display, so runs in it
# take turns (a lock), and each run ends the prefix's Wine processes before its display goes.
set -eu

if [ $# -lt 2 ]; then
  echo "usage: $0 WINEPREFIX PROGRAM.exe [ARGUMENTS...]" >&2
  exit 2
fi
here=$(dirname "$(realpath "$0")")
prefix=$(realpath -m "$1")
shift
mkdir -p "$(dirname "$prefix")"
exec flock "$prefix.run-lock" \
  xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
  "$here/wine-run.sh" --display "$prefix" "$@"
