#!/usr/bin/env bash
# The user units are installed where systemd's user manager looks for the
# prefix given, and pass systemd-analyze verify there with nothing but the
# user unit path systemd itself computes (no SYSTEMD_UNIT_PATH): README's
# `cmake --install build --prefix ~/.local`, followed in a private home,
# gives units that `systemctl --user` finds. Installing writes nothing into
# the build tree.
# Usage: units_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
mkdir -p "${TW_TEST_ROOT:-/tmp}"
tmp=$(mktemp -d "${TW_TEST_ROOT:-/tmp}/units.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The README's install line, which the home row below follows.
grep -qxF 'cmake --install build --prefix ~/.local          # programs, library, man pages, completion, user units' \
  "$2/README.md" || fail "README.md's install line is not the one this test follows"

# A private home and runtime folder; systemd derives the rest
# (~/.local/share/systemd/user among them) as it does for a user.
home=$tmp/home run=$tmp/run
mkdir -p "$home" && mkdir -m 700 "$run"
user_env() { env -i PATH="$PATH" HOME="$home" XDG_RUNTIME_DIR="$run" LANG=C.UTF-8 "$@"; }
user_env systemd-analyze --user unit-paths >"$tmp/paths" || fail "systemd-analyze --user unit-paths"

stamp=$tmp/stamp
: >"$stamp"
# Each prefix and where its units go; every such folder is on the user unit
# path. /usr and /usr/local go through DESTDIR, as a package does.
for row in "/usr|/usr/lib/systemd/user" "/usr/local|/usr/local/lib/systemd/user" \
  "$home/.local|$home/.local/share/systemd/user"; do
  prefix=${row%%|*} units=${row#*|}
  dest=$tmp/dest
  [[ $prefix == "$home"/* ]] && dest=""
  user_env DESTDIR="$dest" cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1 ||
    { cat "$tmp/install.log"; fail "cmake --install --prefix $prefix"; }
  # Nothing of the build tree was written but CMake's own record of the install.
  changed=$(find "$build" -newer "$stamp" ! -path "$build" ! -path "$build/test-tmp*" ! -path "$build/Testing*" \
    ! -name 'install_manifest*.txt')
  [ -z "$changed" ] || fail "--prefix $prefix: installing wrote into the build tree: $changed"
  for unit in finderd.service twhelper.service; do
    [ -f "$dest$units/$unit" ] || fail "--prefix $prefix: $unit is not in $units"
  done
  grep -qxF -- "$units" "$tmp/paths" || fail "--prefix $prefix: $units is not on systemd's user unit path"
  [ ! -e "$dest$prefix/lib/systemd/user" ] || [ "$units" = "$prefix/lib/systemd/user" ] ||
    fail "--prefix $prefix: units left in $prefix/lib/systemd/user"
done

# The home install as systemd sees it.
prefix=$home/.local units=$prefix/share/systemd/user
for row in "finderd.service|ExecStart=$prefix/bin/finderd" "finderd.service|Restart=on-failure" \
  "twhelper.service|ExecStart=$prefix/bin/twhelper -s" "twhelper.service|After=finderd.service" \
  "twhelper.service|Requires=finderd.service" "twhelper.service|Restart=on-failure"; do
  grep -qxF -- "${row#*|}" "$units/${row%%|*}" || fail "${row%%|*} lacks '${row#*|}'"
done
# Verify loads finderd.service (which twhelper.service requires) from the
# user unit path, and finds the man pages the units name in the install.
# Any word from it is a failure.
if ! user_env MANPATH="$prefix/share/man" systemd-analyze --user verify \
  "$units/finderd.service" "$units/twhelper.service" >"$tmp/out" 2>&1 || [ -s "$tmp/out" ]; then
  cat "$tmp/out"
  fail "systemd-analyze --user verify"
fi
echo "units installed where systemd looks, and verified"
