#!/usr/bin/env bash
# The "Label" context-menu files an install puts in place: the label icons
# in the hicolor theme, in the label table's colours; Nemo's actions and
# Dolphin's service menu, naming the installed macctl; every desktop file
# passes desktop-file-validate.
# Usage: menus_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
mkdir -p "${TW_TEST_ROOT:-/tmp}"
tmp=$(mktemp -d "${TW_TEST_ROOT:-/tmp}/menus.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR=$tmp/dest cmake --install "$build" --prefix "/opt/tint well" >"$tmp/install.log" || {
  cat "$tmp/install.log"
  fail "cmake --install"
}
share="$tmp/dest/opt/tint well/share"

# The colours of the label table (macctl label --list, and the Finder's).
declare -A colour=([1]=a8a8a8 [2]=b3d955 [3]=c18dd8 [4]=62a5f9 [5]=f9d649 [6]=fc6559 [7]=f7a245)
for n in 0 1 2 3 4 5 6 7; do
  icon=$share/icons/hicolor/scalable/actions/tintwell-label-$n.svg
  [ -f "$icon" ] || fail "no icon $icon"
  if [ "$n" -ne 0 ]; then
    grep -q "fill=\"#${colour[$n]}\"" "$icon" || fail "icon $n is not filled with #${colour[$n]}: $(cat "$icon")"
  fi
  # It is an image as GTK loads icons (gdk-pixbuf's SVG loader): its colour
  # at the centre, None's grey cross.
  gdk-pixbuf-thumbnailer -s 16 "$icon" "$tmp/icon.png" || fail "icon $n does not render"
  pixel=$(convert "$tmp/icon.png" -format '%[hex:p{8,8}]' info:)
  want=${colour[$n]:-808080}
  [ "${pixel:0:6}" = "${want^^}" ] || fail "icon $n renders $pixel at its centre, not $want"
done

menu=$share/kio/servicemenus/tintwell-label.desktop
[ -f "$menu" ] || fail "no Dolphin service menu"
while IFS= read -r -d '' f; do
  out=$(desktop-file-validate "$f" 2>&1) || fail "desktop-file-validate $f: $out"
  [ -z "$out" ] || fail "desktop-file-validate $f: $out"
done < <(find "$share" -name '*.desktop' -print0)
grep -qxF 'X-KDE-Submenu=Label' "$menu" || fail "no Label submenu: $(cat "$menu")"
grep -qxF 'Exec="/opt/tint well/bin/macctl" label-action 6 -- %F' "$menu" || fail "Red's Exec: $(cat "$menu")"
[ "$(grep -c '^\[Desktop Action ' "$menu")" -eq 8 ] || fail "not eight actions: $(cat "$menu")"

actions=$share/nemo/actions
[ "$(ls "$actions" | wc -l)" -eq 8 ] || fail "Nemo actions: $(ls "$actions")"
red=$actions/tintwell-label-1-red.nemo_action
grep -qxF "Exec='/opt/tint well/bin/macctl' label-action 6 -- %F" "$red" || fail "Nemo's Red: $(cat "$red")"
grep -qxF 'Name=Label: Red' "$red" && grep -qxF 'Icon-Name=tintwell-label-6' "$red" || fail "Nemo's Red: $(cat "$red")"
echo "menu files installed and valid"
