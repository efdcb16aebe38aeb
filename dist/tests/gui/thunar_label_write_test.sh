#!/usr/bin/env bash
# A label written while Thunar shows the folder shows in Thunar at once: the
# row turns the label's colour (`macctl label --set`, and twhelper on the
# Finder's selection), loses it when the label is cleared, and a highlight
# the user set by hand stays through both. The metadata is written after
# the label, apart from the file, so this holds only when the writer tells
# the folder's monitor.
# Usage: thunar_label_write_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
here=${0%/*}
. "$here/thunar_session.sh"
gui_require
bin=$1/bin

mkdir -p "${TW_TEST_ROOT:-/tmp}"
tmp=$(mktemp -d "${TW_TEST_ROOT:-/tmp}/thunar-write.XXXXXX")
finder_pid=""
finish() {
  if [ -n "$finder_pid" ]; then
    "$bin/macctl" quit --timeout 10 Finder >/dev/null 2>&1 || kill "$finder_pid" 2>/dev/null || true
    wait "$finder_pid" 2>/dev/null || true  # its status: ended, as asked
  fi
  gui_stop
  rm -rf "$tmp"
}
trap finish EXIT
gui_start "$tmp/session"

key=metadata::thunar-highlight-color-background
red='#fc6559'    # Red in the label table
blue='#62a5f9'   # Blue in the label table
hand='#20b2aa'   # the user's own colour, far from every label's
highlight() { gio info -a "$key" "$1" | sed -n "s/^  $key: //p"; }
folder=$tmp/folder
mkdir -p "$folder"
for name in 0-anchor.txt handmade.txt one.txt two.txt; do echo "$name" >"$folder/$name"; done
gio set "$folder/handmade.txt" "$key" "$hand"

t0=$SECONDS
thunar_open "$folder"
thunar_wait_rows "$hand" handmade.txt || gui_fail "the hand-set highlight does not show: $THUNAR_COUNTS"

# macctl label --set, one file.
"$bin/macctl" label --set 6 "$folder/one.txt" >/dev/null
thunar_wait_rows "$red" one.txt || gui_fail "one.txt's row did not turn red: $THUNAR_COUNTS"
echo "label --set 6: $THUNAR_COUNTS"

# twhelper on the Finder's selection, two files, one of them hand-set.
"$bin/finderd" &
finder_pid=$!
gui_wait "$GUI_DEADLINE" sh -c "'$bin/macctl' ps | grep -q ' Finder\$'" || gui_fail "finderd did not start"
"$bin/macctl" finder select "$folder/two.txt" "$folder/handmade.txt"
"$bin/twhelper" 4
thunar_wait_rows "$blue" two.txt || gui_fail "two.txt's row did not turn blue: $THUNAR_COUNTS"
echo "twhelper 4: $THUNAR_COUNTS"
thunar_wait_rows "$hand" handmade.txt || gui_fail "the hand-set highlight went: $THUNAR_COUNTS"
[ "$(highlight "$folder/handmade.txt")" = "$hand" ] || gui_fail "the hand-set highlight is '$(highlight "$folder/handmade.txt")'"

# Cleared: our colours go, the user's stays.
"$bin/macctl" label --set 0 "$folder/one.txt" "$folder/two.txt" "$folder/handmade.txt" >/dev/null
thunar_wait_rows "$red" || gui_fail "red stayed: $THUNAR_COUNTS"
thunar_wait_rows "$blue" || gui_fail "blue stayed: $THUNAR_COUNTS"
thunar_wait_rows "$hand" handmade.txt || gui_fail "the hand-set highlight went: $THUNAR_COUNTS"
echo "cleared: hand-set $THUNAR_COUNTS"
echo "ok after $((SECONDS - t0)) s"
