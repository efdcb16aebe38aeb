#!/usr/bin/env bash
# Thunar, in a private session under Xvfb, draws a file's row in the
# highlight colour kept in its GVfs metadata, and no row in it without one:
# a highlight set by hand (`gio set`) before Thunar opens the folder and
# while it shows it, then unset. Proves the screenshot harness the label
# test builds on.
# Usage: thunar_highlight_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
here=${0%/*}
. "$here/thunar_session.sh"
gui_require

mkdir -p "${TW_TEST_ROOT:-/tmp}"
tmp=$(mktemp -d "${TW_TEST_ROOT:-/tmp}/thunar-highlight.XXXXXX")
trap 'gui_stop; rm -rf "$tmp"' EXIT
gui_start "$tmp/session"

key=metadata::thunar-highlight-color-background
hand='#e06666'   # a highlight as Thunar's own colour chooser writes one
folder=$tmp/folder
mkdir -p "$folder"
for name in 0-anchor.txt early.txt late.txt plain.txt; do echo "$name" >"$folder/$name"; done
gio set "$folder/early.txt" "$key" "$hand"
[ "$(gio info -a "$key" "$folder/early.txt" | sed -n "s/^  $key: //p")" = "$hand" ] ||
  gui_fail "gvfsd-metadata did not keep the highlight"

t0=$SECONDS
thunar_open "$folder"
echo "Thunar's window after $((SECONDS - t0)) s; rows from y=$THUNAR_ROW_TOP, $THUNAR_ROW_HEIGHT px each"

# Set before Thunar opened the folder: that row, and nothing else.
thunar_wait_rows "$hand" early.txt || gui_fail "early.txt's row is not $hand: $THUNAR_COUNTS"
echo "set before: $THUNAR_COUNTS"
for name in 0-anchor.txt late.txt plain.txt; do
  n=$(thunar_row_count "$THUNAR_SHOT" "$name" "$hand")
  [ "$n" -eq 0 ] || gui_fail "$name's row has $n pixels of $hand"
done

# Set while Thunar shows the folder.
gio set "$folder/late.txt" "$key" "$hand"
thunar_nudge "$folder/late.txt"
thunar_wait_rows "$hand" early.txt late.txt || gui_fail "late.txt's row did not turn $hand: $THUNAR_COUNTS"
echo "set while shown: $THUNAR_COUNTS"

# Unset: the rows lose the colour, and no pixel of the window has it.
gio set -t unset "$folder/early.txt" "$key"
gio set -t unset "$folder/late.txt" "$key"
thunar_nudge "$folder/early.txt" "$folder/late.txt"
thunar_wait_rows "$hand" || gui_fail "the highlight stayed after it was unset: $THUNAR_COUNTS"
echo "unset: $THUNAR_COUNTS"
echo "ok after $((SECONDS - t0)) s"
