#!/usr/bin/env bash
# Runs README.md's "Trying it by hand" block as it stands (taken from the
# README by its marker, so that the two cannot drift) in a private session:
# its own bus, home, runtime and configuration folders, from a folder whose
# build/ is the build under test. The block must succeed and print what its
# comments promise.
# Usage: readme_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd) src=$2
mkdir -p "${TW_TEST_ROOT:-/tmp}"
tmp=$(mktemp -d "${TW_TEST_ROOT:-/tmp}/readme.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The fenced block after the marker.
block=$(awk '/^<!-- readme-example: trying -->$/ { on = 1; next }
  on == 1 && /^```/ { on = 2; next } on == 2 && /^```/ { exit } on == 2' "$src/README.md")
[ -n "$block" ] || fail "README.md has no block after '<!-- readme-example: trying -->'"
printf '%s\n' "$block" >"$tmp/block.sh"

mkdir -p "$tmp/tree" "$tmp/home" "$tmp/config" "$tmp/tmp" && mkdir -m 700 "$tmp/run"
ln -s "$build" "$tmp/tree/build"
# A generous deadline: the block waits for the Finder and the snapshot.
status=0
(cd "$tmp/tree" && env -i PATH="$PATH" HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/run" XDG_CONFIG_HOME="$tmp/config" \
  TMPDIR="$tmp/tmp" LANG=C.UTF-8 timeout 120 dbus-run-session -- bash -e "$tmp/block.sh") >"$tmp/out" 2>"$tmp/err" ||
  status=$?
if [ "$status" != 0 ]; then
  cat "$tmp/out" "$tmp/err"
  fail "README's block exited with status $status"
fi
for want in "6	a.txt" "6	Notes"; do
  grep -qxF -- "$want" "$tmp/out" || { cat "$tmp/out" "$tmp/err"; fail "README's block did not print '$want'"; }
done
grep -qE "^'xyu!' 36 [0-9a-f]{72}$" "$tmp/out" || { cat "$tmp/out" "$tmp/err"; fail "README's block printed no snapshot"; }
echo "README's examples ran as written"
