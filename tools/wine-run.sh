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
  # Fonts. Debian's Wine does not look for its own fonts (fonts-wine: Tahoma, the default GUI
  # font; Marlett, the title bar buttons) where fonts-wine puts them, so they are linked into the
  # prefix's Fonts folder. Tahoma has no Chinese characters, and the fonts Wine links it to for
  # them are Windows' own, absent here: the Tahoma-like fonts are linked to Noto Sans CJK
  # (fonts-noto-cjk, found through fontconfig), so Chinese captions draw as characters.
  if [ ! -f "$WINEPREFIX/.brevimo-fonts" ]; then
    fonts="$WINEPREFIX/drive_c/windows/Fonts"
    if [ -d /usr/share/wine/fonts ] && [ -d "$fonts" ]; then
      for font in /usr/share/wine/fonts/*; do
        [ -e "$fonts/$(basename "$font")" ] || ln -s "$font" "$fonts/"
      done
    fi
    links='HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink'
    for font in Tahoma "Microsoft Sans Serif" "Lucida Sans Unicode"; do
      "$wine" reg add "$links" /v "$font" /t REG_MULTI_SZ \
        /d "NotoSansCJK-Regular.ttc,Noto Sans CJK SC" /f >/dev/null 2>&1
    done
    # Edit boxes draw through Uniscribe, which does not follow font links: it takes the font for
    # a script from this key, by the script's tag (hani, kana, bopo, hang as hexadecimal).
    for tag in 696e6168 616e616b 6f706f62 676e6168; do
      "$wine" reg add 'HKCU\Software\Wine\Uniscribe\Fallback' /v "$tag" \
        /d "Noto Sans CJK SC" /f >/dev/null 2>&1
    done
    wineserver -w
    touch "$WINEPREFIX/.brevimo-fonts"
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
