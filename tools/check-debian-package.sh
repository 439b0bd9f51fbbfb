#!/usr/bin/env bash
# Builds the Debian package and checks it: check-debian-package.sh BUILD_DIR
#   - lintian finds no error and no warning; the desktop entry and the AppStream metainfo it
#     installs pass desktop-file-validate and appstreamcli (without the network);
#   - its dependencies were worked out from the programs (libc6, Qt, libcurl);
#   - unpacked into a scratch root, the installed brevimo-cli lists the public services of the
#     installed public.ini (never asks them), brevimo answers --version, and each program's
#     manual page renders without a warning.
set -euo pipefail
build=$(realpath "$1")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB >/dev/null)
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
deb=$build/package/brevimo_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "no $deb"
echo "$(basename "$deb"): $(stat -c %s "$deb") bytes"

# lintian says when it runs as root; that is no finding.
status=0
findings=$(lintian --fail-on error,warning "$deb" 2>&1) || status=$?
findings=$(grep -v 'running with root privileges' <<<"$findings" || true)
[ "$status" -eq 0 ] || fail "lintian: $findings"
echo "lintian: no error, no warning${findings:+; $(wc -l <<<"$findings") notes}"

depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libqt6widgets6 libcurl4; do
  grep -q "\b$library\b" <<<"$depends" || fail "Depends lacks $library: $depends"
done

root=$scratch/root
dpkg-deb -x "$deb" "$root"
desktop-file-validate "$root/usr/share/applications/brevimo.desktop" ||
  fail "desktop-file-validate"
for metainfo in "$root"/usr/share/metainfo/*.metainfo.xml; do
  appstreamcli validate --no-net "$metainfo" >/dev/null || fail "$(appstreamcli validate --no-net "$metainfo")"
done
[ -f "$root/usr/share/doc/brevimo/copyright" ] || fail "no copyright file"

home=$scratch/home
mkdir -p "$home"
out=$(env -u XDG_CONFIG_HOME HOME="$home" "$root/usr/bin/brevimo-cli" --list-services)
[ "$(head -1 <<<"$out")" = "# settings: $root/usr/share/brevimo/public.ini" ] ||
  fail "the installed brevimo-cli does not take the installed public.ini: $(head -1 <<<"$out")"
echo "installed brevimo-cli: $(($(wc -l <<<"$out") - 1)) public services listed"
"$root/usr/bin/brevimo" --version | grep -q "^brevimo $version" || fail "brevimo --version"

for program in brevimo brevimo-cli brevimo-demo-services; do
  page=$root/usr/share/man/man1/$program.1.gz
  [ -f "$page" ] || fail "no manual page for $program"
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man $program: $warnings"
done
echo "manual pages render: brevimo(1), brevimo-cli(1), brevimo-demo-services(1)"
