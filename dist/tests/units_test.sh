#!/usr/bin/env bash
# The installed user units pass systemd-analyze verify and run what they say.
# Usage: units_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
mkdir -p "${TW_TEST_ROOT:-/tmp}"
tmp=$(mktemp -d "${TW_TEST_ROOT:-/tmp}/units.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# A real prefix, so that verify finds the programs the units start.
prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
units=$prefix/lib/systemd/user
for row in "finderd.service|ExecStart=$prefix/bin/finderd" "finderd.service|Restart=on-failure" \
  "twhelper.service|ExecStart=$prefix/bin/twhelper -s" "twhelper.service|After=finderd.service" \
  "twhelper.service|Requires=finderd.service" "twhelper.service|Restart=on-failure"; do
  grep -qxF -- "${row#*|}" "$units/${row%%|*}" || fail "${row%%|*} lacks '${row#*|}'"
done
# Verify finds finderd.service (which twhelper.service requires) and the man
# pages the units name in the install. Any word from it is a failure.
if ! MANPATH=$prefix/share/man SYSTEMD_UNIT_PATH=$units: systemd-analyze verify \
  "$units/finderd.service" "$units/twhelper.service" >"$tmp/out" 2>&1 || [ -s "$tmp/out" ]; then
  cat "$tmp/out"
  fail "systemd-analyze verify"
fi
echo "units verified"
