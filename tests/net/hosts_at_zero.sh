#!/bin/sh
# Runs the redirect-by-name case of the net tests (RefusedHopsByName) with a hosts file of its
# own, bound over /etc/hosts in a mount namespace of its own, so that a name resolves to 0.0.0.0
# and another to :: without asking a name server. The case runs once for each name.
#
#   hosts_at_zero.sh DIR PROGRAM [ARG...]   writes DIR/hosts and runs PROGRAM (under Wine: the
#                                           emulator, then the test program)
#
# Exits 77 (skipped) where no mount namespace can be made, as for a user other than root.
set -eu

if [ $# -lt 2 ]; then
  echo "usage: $0 DIR PROGRAM [ARG...]" >&2
  exit 2
fi
dir=$(realpath -m "$1")
shift
mkdir -p "$dir"
printf '127.0.0.1 localhost\n0.0.0.0 zero.brevimo.test\n:: zeros6.brevimo.test\n' >"$dir/hosts"
if ! unshare -m true 2>/dev/null; then
  echo "skipped: no mount namespace can be made here" >&2
  exit 77
fi
exec unshare -m sh -c '
  set -eu
  hosts=$1
  shift
  mount --bind "$hosts" /etc/hosts
  for name in zero.brevimo.test zeros6.brevimo.test; do
    BREVIMO_TEST_NAME_AT_ZERO=$name "$@" --gtest_filter="RefusedHopsByName.*"
  done
' sh "$dir/hosts" "$@"
