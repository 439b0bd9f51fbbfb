#!/usr/bin/env bash
# Takes screenshots of brevimo.exe's window under Wine into docs/screenshots/: each page
# (windows-main-page.png, windows-about-page.png), the output box's context menu open on a link
# (windows-link-menu.png), that link's QR window (windows-qr-window.png) and the history window
# (windows-history-window.png); on a virtual X
# display, in the window tests' Wine prefix, after one run against demo services started inside
# the screenshot program.
#   tools/screenshots-windows.sh [BUILD_DIR]      (default build/windows)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/windows}
out=docs/screenshots

cmake --build "$build" --target brevimo_winui_screens
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Wine sees the host's / as drive Z:.
tools/wine-run-window.sh "$build/wineprefix-window" \
  "$build/tests/winui/brevimo_winui_screens.exe" "Z:${work//\//\\}"

# ImageMagick's convert (Debian's, even where another convert comes first on PATH).
convert=convert
[ -x /usr/bin/convert ] && convert=/usr/bin/convert
mkdir -p "$out"
shots="main-page about-page link-menu qr-window history-window"
for shot in $shots; do
  "$convert" "$work/windows-$shot.bmp" -alpha off -strip "$out/windows-$shot.png"
done
for shot in $shots; do ls -l "$out/windows-$shot.png"; done
