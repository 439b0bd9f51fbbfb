#!/usr/bin/env bash
# Builds the Windows package and checks it: check-windows-package.sh BUILD_DIR
#   - the zip is under 8 MiB and holds the programs and public.ini; unpacked, with no settings
#     file of the user's, its brevimo-cli.exe asks the public services of the public.ini beside
#     it (services are only listed, never asked);
#   - the installer installs silently (/S) under Wine, for the user, into %LOCALAPPDATA%\Programs\
#     Brevimo, with the Start-menu entries and the uninstaller registered in HKCU;
#   - the uninstaller (/S) removes all of it again.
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
for file in brevimo.exe brevimo-cli.exe brevimo-demo-services.exe public.ini; do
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
install_dir="$home/AppData/Local/Programs/Brevimo"
menu="$home/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Brevimo"
rm -rf "$install_dir" "$menu"
wine reg delete "$key" /f >/dev/null 2>&1 || true

wine "$installer" /S
wait_wine
for file in brevimo.exe brevimo-cli.exe brevimo-demo-services.exe public.ini uninstall.exe; do
  [ -f "$install_dir/$file" ] || fail "the installer did not install $file"
done
cmp -s "$install_dir/public.ini" "$here/../data/services/public.ini" || fail "public.ini differs"
check_settings_beside "$install_dir"
[ -f "$menu/Brevimo.lnk" ] || fail "no Start-menu entry Brevimo"
[ -f "$menu/Brevimo (demo services).lnk" ] || fail "no Start-menu entry Brevimo (demo services)"
strings -el "$menu/Brevimo (demo services).lnk" | grep -qx -- --with-demo-services ||
  fail "the demo services entry does not pass --with-demo-services"
wine reg query "$key" /v UninstallString | grep -q 'uninstall.exe' ||
  fail "no uninstaller registered in $key"
echo "installed: $(ls "$install_dir" | tr '\n' ' ')"

# The uninstaller copies itself to the temporary folder and runs from there: wait for it.
wine "$install_dir/uninstall.exe" /S
wait_wine
[ ! -e "$install_dir" ] || fail "the uninstaller left $(ls "$install_dir" | tr '\n' ' ')"
[ ! -e "$menu" ] || fail "the uninstaller left the Start-menu folder"
if wine reg query "$key" >/dev/null 2>&1; then fail "the uninstaller left $key"; fi
echo "uninstalled: folder, Start-menu entries and $key removed"
