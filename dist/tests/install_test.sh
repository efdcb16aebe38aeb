#!/usr/bin/env bash
# Installs into a DESTDIR and runs the main job (scripts/demo.sh) with the
# installed programs, which must find their library inside the install and
# nothing in the build tree.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 src=$2
mkdir -p "${TW_TEST_ROOT:-/tmp}"
tmp=$(mktemp -d "${TW_TEST_ROOT:-/tmp}/install.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR=$tmp/dest cmake --install "$build" --prefix /usr >"$tmp/install.log" || {
  cat "$tmp/install.log"
  fail "cmake --install"
}
usr=$tmp/dest/usr

for f in bin/twhelper bin/twreceipt bin/finderd bin/macctl \
  share/man/man1/twhelper.1 share/man/man1/macctl.1 share/man/man1/finderd.1 share/man/man8/twreceipt.8 \
  share/bash-completion/completions/macctl lib/systemd/user/finderd.service lib/systemd/user/twhelper.service; do
  [ -f "$usr/$f" ] || fail "not installed: /usr/$f"
done
libs=$(find "$usr" -name libmacplatform_labels.so)
[ "$(echo "$libs" | wc -l)" -eq 1 ] && [ -n "$libs" ] || fail "libmacplatform_labels.so installed as: '$libs'"
libdir=${libs%/*}
case "$libdir" in "$usr"/lib*/tintwell) ;; *) fail "library in $libdir" ;; esac
rel=${libdir#"$usr"/}

# Each program's RUNPATH is the library's folder relative to the program, and
# nothing of the build tree is left in the dynamic section.
for p in twhelper twreceipt finderd macctl; do
  dyn=$(readelf -d "$usr/bin/$p")
  runpath=$(sed -n 's/.*(RUNPATH).*\[\(.*\)\]$/\1/p' <<<"$dyn")
  if grep -qF '[libmacplatform_labels.so]' <<<"$dyn"; then
    [ "$runpath" = "\$ORIGIN/../$rel" ] || fail "$p: RUNPATH '$runpath', not '\$ORIGIN/../$rel'"
  else
    [ -z "$runpath" ] || [ "$runpath" = "\$ORIGIN/../$rel" ] || fail "$p: RUNPATH '$runpath'"
  fi
  ! grep -q '(RPATH)' <<<"$dyn" || fail "$p: has an RPATH"
  ! grep -qF "$build" <<<"$dyn" || fail "$p: names the build tree"
  grep -qF '[libmacplatform_labels.so]' <<<"$dyn" || continue
  found=$(env -u LD_LIBRARY_PATH ldd "$usr/bin/$p" | awk '$1 == "libmacplatform_labels.so" { print $3 }')
  [ -n "$found" ] && [ "$(realpath "$found")" = "$(realpath "$libdir")/libmacplatform_labels.so" ] ||
    fail "$p: the library resolves to '$found'"
done

# The job, with the installed programs only.
out=$(env -u LD_LIBRARY_PATH bash "$src/scripts/demo.sh" --bin "$usr/bin" 2>&1) || {
  echo "$out"
  fail "the demo job failed with the installed programs"
}
for want in "    Report.txt   6 Red" "    Photo.jpg    6 Red" "    Archive      6 Red" \
  "    Budget.csv   0 None" "    Budget.csv   4 Blue" \
  "    the Finder was asked to redraw 3 items; other processes heard: set-label" \
  "    labels: 4 Blue  6 Red  " "    writable: yes" \
  "    twhelper -s exited with status 0; it said on standard error: [twhelper] Quit Apple event received"; do
  grep -qxF -- "$want" <<<"$out" || {
    echo "$out"
    fail "the demo did not print: '$want'"
  }
done
echo "installed programs ran the job"
