#!/usr/bin/env bash
# The main job from Thunar, end to end, with the installed programs: after
# `cmake --install` and `macctl context-menu install`, Thunar's "Label >
# Red" action, run as Thunar runs it on two files of a folder that Samba
# shares, turns both rows red in Thunar's window; twhelper asked the Finder
# to redraw each and announced the change, as in set-label mode; the share
# reads both as Red. "Label > None" takes the colour away again. A
# highlight the user set by hand stays through label changes.
#
# Needs Xvfb, Thunar and the rest of the GUI session (skips without them),
# smbd and smbclient, and root (smbd serves the share as root).
# Usage: thunar_label_action_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
here=${0%/*}
. "$here/thunar_session.sh"
. "$here/samba_share.sh"
gui_require
build=$1
[ "$(id -u)" -eq 0 ] || gui_fail "runs smbd, which needs root"
[ -x /usr/sbin/smbd ] && [ -x /usr/bin/smbclient ] ||
  gui_fail "smbd or smbclient missing: scripts/setup.sh installs samba, samba-vfs-modules and smbclient"

mkdir -p "${TW_TEST_ROOT:-/tmp}"
tmp=$(mktemp -d "${TW_TEST_ROOT:-/tmp}/thunar-label.XXXXXX")
finder_pid="" listener_pid=""
finish() {
  # The Finder the action started, asked to quit, then ended by its id.
  if [ -n "$finder_pid" ]; then
    "$bin/macctl" quit --timeout 10 Finder >/dev/null 2>&1 || true
    gui_wait 20 gui_gone "$finder_pid" || kill -KILL "$finder_pid" 2>/dev/null || true
  fi
  if [ -n "$listener_pid" ]; then
    kill "$listener_pid" 2>/dev/null || true
    wait "$listener_pid" 2>/dev/null || true  # its status: ended, as asked
  fi
  smb_stop
  gui_stop
  rm -rf "$tmp"
}
trap finish EXIT

# The build installed into a prefix of the test's own, and the one
# per-user command.
prefix=$tmp/prefix bin=$tmp/prefix/bin
cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1 || {
  cat "$tmp/install.log"
  gui_fail "cmake --install"
}
gui_start "$tmp/session"
"$bin/macctl" context-menu install >"$tmp/menu.log" 2>&1 || {
  cat "$tmp/menu.log"
  gui_fail "macctl context-menu install"
}
uca=$XDG_CONFIG_HOME/Thunar/uca.xml
[ -f "$uca" ] || gui_fail "no $uca after macctl context-menu install"

# The folder Samba shares, its files put through the share as a Mac puts
# them: two with the Mac's Finder information (one labelled Green, one
# not), one that the user highlighted by hand in Thunar, and the anchor
# whose row marks where the rows are.
folder=$tmp/share
smb_start "$tmp/samba" "$folder"
for name in 0-anchor.txt handmade.txt photo.jpg report.txt; do smb_put "$name"; done
smb_put_afpinfo report.txt TEXTttxt 2
smb_put_afpinfo photo.jpg JPEGogle 0
smb_put_afpinfo handmade.txt TEXTttxt 0
[ "$(smb_label report.txt)" = "2 TEXTttxt" ] || gui_fail "the share reads report.txt as '$(smb_label report.txt)'"

key=metadata::thunar-highlight-color-background
red='#fc6559'     # Red in the label table
orange='#f7a245'  # Orange in the label table
hand='#20b2aa'    # the user's own colour, far from every label's
highlight() { gio info -a "$key" "$1" | sed -n "s/^  $key: //p"; }
gio set "$folder/handmade.txt" "$key" "$hand"

t0=$SECONDS
thunar_open "$folder"
echo "Thunar's window after $((SECONDS - t0)) s; rows from y=$THUNAR_ROW_TOP, $THUNAR_ROW_HEIGHT px each"
thunar_wait_rows "$hand" handmade.txt || gui_fail "the hand-set highlight does not show: $THUNAR_COUNTS"
thunar_wait_rows "$red" || gui_fail "red before any label: $THUNAR_COUNTS"

tab=$'\t'
"$bin/macctl" notify listen com.tolvane.tintwell >"$tmp/notes" &
listener_pid=$!
listening() { "$bin/macctl" notify post com.tolvane.tintwell listener-ready; grep -q listener-ready "$tmp/notes"; }
gui_wait "$GUI_DEADLINE" listening || gui_fail "the notification listener heard nothing"
heard() { grep -cxF "com.tolvane.tintwell$tab$1" "$tmp/notes" || true; }

# label NAME FILE...: the Label submenu's action NAME, run as Thunar runs it.
label() {
  local name=$1
  shift
  thunar_action "$uca" Label "$name"
  thunar_run_action "$@" || {
    cat "$THUNAR_ACTION_ERR" >&2
    gui_fail "Label > $name failed on $*"
  }
  [ -n "$finder_pid" ] || finder_pid=$("$bin/macctl" ps --no-headers | awk '$NF == "Finder" { print $2 }')
}

# Label > Red on the two files.
photo=$folder/photo.jpg report=$folder/report.txt
label Red "$photo" "$report"
echo "Label > Red: $THUNAR_COMMAND"
thunar_wait_rows "$red" photo.jpg report.txt || gui_fail "the rows did not turn red: $THUNAR_COUNTS"
echo "red rows: $THUNAR_COUNTS"
thunar_wait_rows "$hand" handmade.txt || gui_fail "the hand-set highlight went: $THUNAR_COUNTS"

for f in "$photo" "$report"; do
  [ "$("$bin/macctl" label "$f")" = "6	$f" ] || gui_fail "macctl reads $f as '$("$bin/macctl" label "$f")'"
  [ "$(highlight "$f")" = "$red" ] || gui_fail "$f's highlight is '$(highlight "$f")'"
done
# As in set-label mode: the Finder was asked to redraw each item, once (the
# requests go without waiting: the Finder may still be reading them), and
# other processes heard one set-label.
updates_are() { [ "$("$bin/macctl" finder updates | sort)" = "$1" ]; }
gui_wait "$GUI_DEADLINE" updates_are "$(printf '%s\n' "$photo" "$report" | sort)" ||
  gui_fail "the Finder was asked to redraw: $("$bin/macctl" finder updates)"
"$bin/macctl" finder updates --clear
gui_wait "$GUI_DEADLINE" grep -qxF "com.tolvane.tintwell${tab}set-label" "$tmp/notes" || gui_fail "no set-label announcement"
"$bin/macctl" notify post com.tolvane.tintwell after-red
gui_wait "$GUI_DEADLINE" grep -qxF "com.tolvane.tintwell${tab}after-red" "$tmp/notes" || gui_fail "the listener missed a mark"
[ "$(heard set-label)" -eq 1 ] || gui_fail "set-label heard $(heard set-label) times"
# And a Mac reads both as Red through the share, the rest of the Finder
# information as it left it.
[ "$(smb_label photo.jpg)" = "6 JPEGogle" ] || gui_fail "the share reads photo.jpg as '$(smb_label photo.jpg)'"
[ "$(smb_label report.txt)" = "6 TEXTttxt" ] || gui_fail "the share reads report.txt as '$(smb_label report.txt)'"

# A label on the hand-highlighted file changes its label, not its colour.
label Orange "$folder/handmade.txt"
[ "$("$bin/macctl" label "$folder/handmade.txt")" = "7	$folder/handmade.txt" ] || gui_fail "handmade.txt not Orange"
[ "$(highlight "$folder/handmade.txt")" = "$hand" ] || gui_fail "the hand-set highlight became '$(highlight "$folder/handmade.txt")'"
thunar_wait_rows "$hand" handmade.txt || gui_fail "the hand-set highlight does not show: $THUNAR_COUNTS"
thunar_wait_rows "$orange" || gui_fail "Orange drawn over the hand-set highlight: $THUNAR_COUNTS"

# Label > None: the highlight we set goes, the user's stays.
label None "$photo" "$report" "$folder/handmade.txt"
thunar_wait_rows "$red" || gui_fail "red stayed after Label > None: $THUNAR_COUNTS"
echo "after None: red $THUNAR_COUNTS"
thunar_wait_rows "$hand" handmade.txt || gui_fail "the hand-set highlight went with Label > None: $THUNAR_COUNTS"
echo "after None: hand-set $THUNAR_COUNTS"
for f in "$photo" "$report"; do
  [ -z "$(highlight "$f")" ] || gui_fail "$f keeps the highlight '$(highlight "$f")'"
done
[ "$(highlight "$folder/handmade.txt")" = "$hand" ] || gui_fail "the hand-set highlight became '$(highlight "$folder/handmade.txt")'"
[ "$(smb_label photo.jpg)" = "0 JPEGogle" ] || gui_fail "the share reads photo.jpg as '$(smb_label photo.jpg)'"
[ "$(smb_label report.txt)" = "0 TEXTttxt" ] || gui_fail "the share reads report.txt as '$(smb_label report.txt)'"
echo "ok after $((SECONDS - t0)) s"
