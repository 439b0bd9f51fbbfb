#!/bin/sh
# Makes a Windows icon file from the SVG icon: make-windows-icon.sh ICON.svg OUT.ico WORKDIR
#
# Each size Windows asks for (16 to 48 for title bars, taskbars and lists at 100 % to 300 %,
# 256 for large views) is rendered by rsvg-convert; icotool puts them into one .ico, the 256
# one as PNG (Vista and later read it), so the file stays small.
set -eu
if [ $# -ne 3 ]; then
  echo "usage: $0 ICON.svg OUT.ico WORKDIR" >&2
  exit 2
fi
svg=$1
out=$2
work=$3
mkdir -p "$work"
set --
for size in 16 20 24 32 40 48 64; do
  rsvg-convert -w "$size" -h "$size" "$svg" -o "$work/icon-$size.png"
  set -- "$@" "$work/icon-$size.png"
done
rsvg-convert -w 256 -h 256 "$svg" -o "$work/icon-256.png"
icotool -c -o "$out" "$@" -r "$work/icon-256.png"
