#!/usr/bin/env bash
# Builds the Windows package and checks it: check-windows-package.sh BUILD_DIR
#   - the zip is under 8 MiB and holds the programs and public.ini;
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
