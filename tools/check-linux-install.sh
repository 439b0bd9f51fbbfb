#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks where the installed programs take their
# settings from: check-linux-install.sh BUILD_DIR
#   - with no settings file of the user's, brevimo-cli asks the public services of the installed
#     PREFIX/share/brevimo/public.ini, and --list-services says so on its first line;
#   - a settings file of the user's wins over it;
#   - keyed.ini is installed beside public.ini.
# Only lists services: nothing here reaches the network.
set -euo pipefail
build=$(realpath "$1")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
installed=$prefix/share/brevimo/public.ini
[ -f "$installed" ] || fail "no $installed"
cmp -s "$prefix/share/brevimo/keyed.ini" "$(dirname "$0")/../data/services/keyed.ini" ||
  fail "keyed.ini is not installed beside public.ini"

home=$scratch/home
mkdir -p "$home"
list() { env -u XDG_CONFIG_HOME HOME="$home" "$prefix/bin/brevimo-cli" --list-services; }
out=$(list)
[ "$(head -1 <<<"$out")" = "# settings: $installed" ] || fail "first line: $(head -1 <<<"$out")"
grep -q '^1  is-gd  *GET  *https://is.gd/' <<<"$out" || fail "the public services are not asked: $out"
echo "installed, no user file: $(head -1 <<<"$out"), $(($(wc -l <<<"$out") - 1)) services"

mkdir -p "$home/.config/brevimo"
printf '[services]\nask = 3\n' >"$home/.config/brevimo/brevimo.ini"
out=$(list)
[ "$(head -1 <<<"$out")" = "# settings: $home/.config/brevimo/brevimo.ini" ] ||
  fail "the user's file does not win: $(head -1 <<<"$out")"
echo "installed, with a user file: $(head -1 <<<"$out")"
