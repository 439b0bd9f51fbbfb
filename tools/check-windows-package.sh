#!/usr/bin/env bash
# Builds the Windows package and checks it: check-windows-package.sh BUILD_DIR
#   - the zip is under 8 MiB and holds the programs, public.ini, keyed.ini, LICENSE.txt and the guide, each
#     program with its icon and version information; unpacked, with no settings file of the
#     user's, its brevimo-cli.exe asks the public services of the public.ini beside it (services
#     are only listed, never asked);
#   - the installer installs silently (/S) under Wine, for the user, into %LOCALAPPDATA%\Programs\
#     Brevimo, the same files as the zip, with the Start-menu entries and the uninstaller
#     registered in HKCU with its version, publisher, icon and size;
#   - the uninstaller (/S) removes all of it again;
#   - on a Chinese system the Start-menu entries have Chinese names.
# Wine runs in a prefix of its own (BUILD_DIR/wineprefix-package), emptied of Brevimo first.
set -euo pipefail
build=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
prefix=$build/wineprefix-package
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" >/dev/null
name=$(sed -n 's/^set(CPACK_PACKAGE_FILE_NAME "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
zip=$build/package/$name.zip
installer=$build/package/$name.exe
[ -f "$zip" ] && [ -f "$installer" ] || fail "no $name.zip or $name.exe in $build/package"

size=$(stat -c %s "$zip")
echo "$name.zip: $size bytes; $name.exe: $(stat -c %s "$installer") bytes"
[ "$size" -lt $((8 * 1024 * 1024)) ] || fail "$name.zip is $size bytes, over 8 MiB"
listing=$(cmake -E tar tf "$zip")
for file in brevimo.exe brevimo-cli.exe brevimo-demo-services.exe public.ini keyed.ini LICENSE.txt \
    README.zh-CN.txt; do
  grep -qx "$name/$file" <<<"$listing" || fail "$name.zip lacks $name/$file"
done

wine() { "$here/wine-run.sh" "$prefix" "$@"; }
wait_wine() { WINEPREFIX=$prefix wineserver -w; }
user_folder() { find "$prefix/drive_c/users" -maxdepth 1 -mindepth 1 ! -name Public | head -1; }
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Brevimo'

# A leftover from an interrupted run would make the checks below meaningless.
wine cmd /c echo >/dev/null
home=$(user_folder)
rm -rf "$home/AppData/Roaming/Brevimo"  # no settings file of the user's

# The first line of `brevimo-cli.exe --list-services` in FOLDER names public.ini beside it, and
# the public services follow.
check_settings_beside() {
  local out
  out=$(wine "$1/brevimo-cli.exe" --list-services | tr -d '\r')
  grep -q '^# settings: .*\\public\.ini$' <<<"$(head -1 <<<"$out")" ||
    fail "$1/brevimo-cli.exe: first line $(head -1 <<<"$out")"
  grep -q '^1  is-gd  *GET  *https://is.gd/' <<<"$out" || fail "$1: the public services are not asked"
  echo "$(basename "$1"): $(head -1 <<<"$out")"
}
unpacked=$prefix/drive_c/unpacked
rm -rf "$unpacked" && mkdir -p "$unpacked"
(cd "$unpacked" && cmake -E tar xf "$zip")
check_settings_beside "$unpacked/$name"
# Every program carries the icon and its version information.
for program in brevimo brevimo-cli brevimo-demo-services; do
  resources=$(wrestool -l "$unpacked/$name/$program.exe")
  for type in group_icon version; do
    grep -q "type=$type" <<<"$resources" || fail "$program.exe has no $type resource"
  done
done
install_dir="$home/AppData/Local/Programs/Brevimo"
menu="$home/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Brevimo"
rm -rf "$install_dir" "$menu"
wine reg delete "$key" /f >/dev/null 2>&1 || true

wine "$installer" /S
wait_wine
# The installer installs what the zip holds, and its uninstaller.
installed=$(cd "$install_dir" && find . -type f ! -name uninstall.exe | sort)
zipped=$(cd "$unpacked/$name" && find . -type f | sort)
[ "$installed" = "$zipped" ] ||
  fail "the installer and the zip differ: $(diff <(echo "$zipped") <(echo "$installed") | tr '\n' ' ')"
[ -f "$install_dir/uninstall.exe" ] || fail "no uninstall.exe"
cmp -s "$install_dir/public.ini" "$here/../data/services/public.ini" || fail "public.ini differs"
check_settings_beside "$install_dir"
[ -f "$menu/Brevimo.lnk" ] || fail "no Start-menu entry Brevimo"
[ -f "$menu/Brevimo (demo services).lnk" ] || fail "no Start-menu entry Brevimo (demo services)"
strings -el "$menu/Brevimo (demo services).lnk" | grep -qx -- --with-demo-services ||
  fail "the demo services entry does not pass --with-demo-services"
wine reg query "$key" /v UninstallString | grep -q 'uninstall.exe' ||
  fail "no uninstaller registered in $key"
# What Apps & features shows of it: the version, the publisher, the icon and the size.
for value in DisplayVersion Publisher DisplayIcon EstimatedSize; do
  entry=$(wine reg query "$key" /v "$value" | tr -d '\r' | grep "$value" || true)
  [ -n "$entry" ] || fail "no $value in $key"
  case "$value" in EstimatedSize) [ "${entry##*0x}" != 0 ] || fail "EstimatedSize is 0" ;; esac
done
echo "installed: $(ls "$install_dir" | tr '\n' ' ')"

# The uninstaller copies itself to the temporary folder and runs from there: wait for it.
wine "$install_dir/uninstall.exe" /S
wait_wine
[ ! -e "$install_dir" ] || fail "the uninstaller left $(ls "$install_dir" | tr '\n' ' ')"
[ ! -e "$menu" ] || fail "the uninstaller left the Start-menu folder"
if wine reg query "$key" >/dev/null 2>&1; then fail "the uninstaller left $key"; fi
echo "uninstalled: folder, Start-menu entries and $key removed"

# On a Chinese system the Start-menu entries have Chinese names; an uninstaller run on a system
# of another language removes them all the same. Wine takes the system's language from the
# locale, made here from the locales package's sources into a folder of the test's own.
locales=$build/locales-package
[ -d "$locales/zh_CN.UTF-8" ] || { mkdir -p "$locales" && localedef -i zh_CN -f UTF-8 "$locales/zh_CN.UTF-8"; }
env LOCPATH="$locales" LC_ALL=zh_CN.UTF-8 "$here/wine-run.sh" "$prefix" "$installer" /S
wait_wine
for entry in "Brevimo 短网址" "Brevimo（本地演示服务）"; do
  [ -f "$menu/$entry.lnk" ] || fail "no Start-menu entry $entry on a Chinese system: $(ls "$menu" | tr '\n' ' ')"
done
wine "$install_dir/uninstall.exe" /S
wait_wine
[ ! -e "$menu" ] || fail "the uninstaller left $(ls "$menu" | tr '\n' ' ')"
echo "installed on a Chinese system: Start-menu entries in Chinese, removed by the uninstaller"
