# thunar_session.sh — sourced by the GUI tests: a private desktop session
# (own HOME and XDG folders, own session bus with GVfs metadata activated on
# it, own Xvfb display) with Thunar showing a folder in its detailed list,
# and the reading of Thunar's window: where a file's row is, and how many of
# its pixels are near a colour.
#
# Every process the session starts is ended by gui_stop, which the tests
# trap on EXIT: Xvfb and Thunar by their ids, the bus with everything it
# activated by the bus's own process group (dbus-daemon --fork makes one).
#
# Waits poll a condition up to a generous deadline; nothing here sleeps a
# fixed time as a substitute for a condition.

GUI_DEADLINE=${GUI_DEADLINE:-90}   # seconds for any one condition
GUI_SKIP=77                        # CTest SKIP_RETURN_CODE of the GUI tests

gui_fail() { echo "FAIL: $*" >&2; exit 1; }
gui_skip() { echo "SKIP: $*" >&2; exit "$GUI_SKIP"; }

# Skips the test (not a failure) when a program of the session is missing.
gui_require() {
  local p
  for p in Xvfb thunar xwd xwininfo convert-im6.q16 dbus-daemon gio gdbus setfattr "$@"; do
    command -v "$p" >/dev/null || gui_skip "$p is not installed (scripts/setup.sh installs it)"
  done
  [ -f /usr/share/dbus-1/services/org.gtk.vfs.Metadata.service ] ||
    gui_skip "gvfsd-metadata is not installed (package gvfs-daemons)"
}

# gui_wait SECONDS COMMAND...: runs COMMAND until it succeeds; 1 at the
# deadline.
gui_wait() {
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}

# gui_start ROOT: the private session under ROOT (made empty first).
gui_start() {
  GUI_ROOT=$1
  GUI_XVFB_PID="" GUI_BUS_PID="" GUI_THUNAR_PID=""
  # A signal ends the test through its EXIT trap, which ends the session.
  trap 'exit 1' INT TERM HUP
  mkdir -p "$GUI_ROOT"/{home,config,data,cache,runtime,shots}
  chmod 700 "$GUI_ROOT/runtime"
  export HOME=$GUI_ROOT/home XDG_CONFIG_HOME=$GUI_ROOT/config XDG_DATA_HOME=$GUI_ROOT/data
  export XDG_CACHE_HOME=$GUI_ROOT/cache XDG_RUNTIME_DIR=$GUI_ROOT/runtime
  # The platform's any-user preferences too, as the C++ tests' private
  # environment keeps them.
  export MACPLATFORM_SYSTEM_DIR=$GUI_ROOT/system XDG_DESKTOP_DIR=$GUI_ROOT/home/Desktop
  mkdir -p "$MACPLATFORM_SYSTEM_DIR" "$XDG_DESKTOP_DIR"
  # Nothing of the caller's desktop: no session manager, no accessibility
  # bus, no volume monitors beyond the plain one, no FUSE mount of GVfs.
  unset DBUS_SESSION_BUS_ADDRESS SESSION_MANAGER WAYLAND_DISPLAY XAUTHORITY
  export NO_AT_BRIDGE=1 GIO_USE_VOLUME_MONITOR=unix GVFS_DISABLE_FUSE=1 GTK_THEME=Adwaita LC_ALL=C.UTF-8

  # Thunar's preferences live in xfconf, whose daemon the bus activates and
  # which reads this file: the detailed list, sorted by name, so that every
  # file is one full-width row.
  local channel=$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml
  mkdir -p "$channel"
  cat >"$channel/thunar.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<channel name="thunar" version="1.0">
  <property name="default-view" type="string" value="ThunarDetailsView"/>
  <property name="last-view" type="string" value="ThunarDetailsView"/>
  <property name="last-sort-column" type="string" value="THUNAR_COLUMN_NAME"/>
  <property name="last-sort-order" type="string" value="GTK_SORT_ASCENDING"/>
  <property name="last-window-width" type="int" value="800"/>
  <property name="last-window-height" type="int" value="600"/>
  <property name="last-window-maximized" type="bool" value="false"/>
  <property name="last-show-hidden" type="bool" value="false"/>
  <property name="misc-single-click" type="bool" value="false"/>
</channel>
EOF

  # Xvfb picks a free display itself and writes its number to a descriptor;
  # only local connections (no TCP).
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset \
    3>"$GUI_ROOT/display" >"$GUI_ROOT/xvfb.log" 2>&1 &
  GUI_XVFB_PID=$!
  gui_wait "$GUI_DEADLINE" grep -qs '^[0-9]' "$GUI_ROOT/display" || {
    cat "$GUI_ROOT/xvfb.log" >&2
    gui_fail "Xvfb gave no display"
  }
  export DISPLAY=:$(head -1 "$GUI_ROOT/display")
  gui_wait "$GUI_DEADLINE" xwininfo -root >/dev/null 2>&1 || gui_fail "display $DISPLAY does not answer"

  # The standard session bus configuration: it activates the services
  # installed on the system (gvfsd-metadata, xfconfd) with this environment.
  local out
  out=$(dbus-daemon --session --fork --address="unix:path=$XDG_RUNTIME_DIR/bus" \
    --print-address=1 --print-pid=1 2>"$GUI_ROOT/bus.log") || gui_fail "dbus-daemon did not start"
  GUI_BUS_PID=$(sed -n 2p <<<"$out")
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/bus
}

# Ends every process the session started. Safe to call twice.
gui_stop() {
  local pid
  for pid in $GUI_THUNAR_PID $GUI_XVFB_PID; do
    kill "$pid" 2>/dev/null && gui_wait 20 gui_gone "$pid" || kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null || true  # its status: killed, as asked
  done
  # The bus's process group holds the bus and what it activated.
  if [ -n "$GUI_BUS_PID" ]; then
    kill -- "-$GUI_BUS_PID" 2>/dev/null && gui_wait 20 gui_gone "$GUI_BUS_PID" ||
      kill -KILL -- "-$GUI_BUS_PID" 2>/dev/null
  fi
  GUI_THUNAR_PID="" GUI_XVFB_PID="" GUI_BUS_PID=""
  return 0
}
# Whether a process has ended (a zombie counts: it is only not yet reaped).
gui_gone() { ! kill -0 "$1" 2>/dev/null || [ "$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null)" = Z ]; }

# thunar_open DIR: Thunar on DIR, with DIR's first file (by name) selected;
# waits for its window, then for the selection's band, which gives where the
# rows are: THUNAR_ROW_TOP and THUNAR_ROW_HEIGHT. The first file is the
# test's anchor: selected, its own colour is hidden, so the test labels
# only the files after it. Sets THUNAR_WINDOW (the X window id) and
# THUNAR_NAMES (the files in the order of their rows).
#
# Thunar runs as a daemon and opens the window through its own D-Bus
# interface (org.xfce.FileManager.DisplayFolderAndSelect): that is how a
# window opens with a file selected.
thunar_open() {
  GUI_FOLDER=$(realpath "$1")
  # The detailed list sorted by name: plain names (letters, digits, dots,
  # dashes) sort the same in C and in Thunar's order.
  mapfile -t THUNAR_NAMES < <(cd "$GUI_FOLDER" && LC_ALL=C ls -1)
  setsid thunar --daemon >"$GUI_ROOT/thunar.log" 2>&1 &
  GUI_THUNAR_PID=$!
  gui_wait "$GUI_DEADLINE" thunar_on_bus || thunar_fail "Thunar did not take org.xfce.FileManager"
  thunar_select "${THUNAR_NAMES[0]}" || thunar_fail "DisplayFolderAndSelect failed"
  gui_wait "$GUI_DEADLINE" thunar_find_window || thunar_fail "no Thunar window on $DISPLAY"
  gui_wait "$GUI_DEADLINE" thunar_find_rows || thunar_fail "no selected row in Thunar's window"
}

thunar_fail() {
  cat "$GUI_ROOT/thunar.log" >&2
  gui_fail "$*"
}

thunar_on_bus() {
  kill -0 "$GUI_THUNAR_PID" 2>/dev/null &&
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.NameHasOwner org.xfce.FileManager 2>/dev/null | grep -q true
}

# The colour of a selected row in the theme the session sets (Adwaita's
# selected background), and how wide a band of it must be to be a row.
THUNAR_SELECTED='#3584e4'
THUNAR_MIN_ROW_WIDTH=300

# The selection's band: one band, of a row's height (more than 16 pixels);
# its left and right ends are the list's (THUNAR_LIST_X, THUNAR_LIST_W).
thunar_find_rows() {
  local shot bands bottom box
  THUNAR_LIST_X=""
  shot=$(thunar_shot rows) || return 1
  bands=$(colour_bands "$shot" "$THUNAR_SELECTED" 5 "$THUNAR_MIN_ROW_WIDTH")
  [ -n "$bands" ] && [ "$(wc -l <<<"$bands")" -eq 1 ] || return 1
  read -r THUNAR_ROW_TOP bottom <<<"$bands"
  THUNAR_ROW_HEIGHT=$((bottom - THUNAR_ROW_TOP + 1))
  [ "$THUNAR_ROW_HEIGHT" -gt 16 ] || return 1
  # The widest run of pixel columns selected in most of the band's height
  # (an icon of the side pane in the same band is narrow).
  box=$(convert-im6.q16 "$shot" -crop "100000x${THUNAR_ROW_HEIGHT}+0+${THUNAR_ROW_TOP}" +repage -alpha off \
    -fuzz 5% -fill black +opaque "$THUNAR_SELECTED" -fill white -opaque "$THUNAR_SELECTED" \
    -colorspace gray -scale "x1!" -depth 16 txt:- |
    awk -F'[,: ()]+' '!/^#/ { on = $4 > 65535 / 2 }
      on { if (run == 0) from = $1; run++; if (run > best) { best = run; x = from } next }
      { run = 0 }
      END { if (best > 0) print x, best }')
  read -r THUNAR_LIST_X THUNAR_LIST_W <<<"$box"
  [ "${THUNAR_LIST_W:-0}" -ge "$THUNAR_MIN_ROW_WIDTH" ] || { THUNAR_LIST_X=""; return 1; }
}

# thunar_row NAME: the pixel rows of NAME's row in a shot of the list,
# ROW_Y0 to ROW_Y1 (the anchor's row is 0 to THUNAR_ROW_HEIGHT - 1).
thunar_row() {
  local i
  for i in "${!THUNAR_NAMES[@]}"; do
    if [ "${THUNAR_NAMES[$i]}" = "$1" ]; then
      ROW_Y0=$((i * THUNAR_ROW_HEIGHT)) ROW_Y1=$(((i + 1) * THUNAR_ROW_HEIGHT - 1))
      return 0
    fi
  done
  gui_fail "no row for $1 in ${GUI_FOLDER}"
}

# thunar_row_count SHOT NAME COLOUR: pixels near COLOUR in NAME's row.
thunar_row_count() {
  thunar_row "$2"
  colour_count "$1" "$3" "$GUI_FUZZ" "$ROW_Y0" "$ROW_Y1"
}

# How near a pixel must be to a colour to count as it (percent), and how
# many pixels of a row make the row that colour: about half of the row in
# the list (some 600 by 28 pixels in the 800-pixel window the preferences
# ask for; text and icons take a little of it).
GUI_FUZZ=${GUI_FUZZ:-8}
GUI_ROW_MIN=${GUI_ROW_MIN:-8000}

# thunar_wait_rows COLOUR NAME...: takes screenshots until every NAME's row
# shows COLOUR (GUI_ROW_MIN pixels) and no other pixel of the list does;
# 1 at the deadline. The anchor's row must show the selection all along,
# so that an empty or blank window never passes for a row without colour.
# THUNAR_SHOT is the last screenshot; THUNAR_COUNTS the
# counts, "NAME=N" each, and "elsewhere=N".
thunar_wait_rows() {
  gui_wait "$GUI_DEADLINE" thunar_rows_are "$@"
}
thunar_rows_are() {
  local colour=$1 name n total ok=0 inside=0 profile selected
  shift
  THUNAR_SHOT=$(thunar_shot "wait") || return 1
  # One profile of each colour per shot; rows are sums over it.
  profile=$(colour_rows "$THUNAR_SHOT" "$colour" "$GUI_FUZZ")
  selected=$(colour_rows "$THUNAR_SHOT" "$THUNAR_SELECTED" "$GUI_FUZZ")
  sum() { awk -v a="$2" -v b="$3" '$1 >= a && $1 <= b { s += $2 } END { print s + 0 }' <<<"$1"; }
  THUNAR_COUNTS=""
  for name in "$@"; do
    thunar_row "$name"
    n=$(sum "$profile" "$ROW_Y0" "$ROW_Y1")
    THUNAR_COUNTS+="$name=$n "
    inside=$((inside + n))
    [ "$n" -ge "$GUI_ROW_MIN" ] || ok=1
  done
  # The anchor's row still selected: the shot shows the list, not a blank.
  # Its own pixels are the theme's selection, and count nowhere.
  thunar_row "${THUNAR_NAMES[0]}"
  [ "$(sum "$selected" "$ROW_Y0" "$ROW_Y1")" -ge "$GUI_ROW_MIN" ] || ok=1
  inside=$((inside + $(sum "$profile" "$ROW_Y0" "$ROW_Y1")))
  total=$(sum "$profile" 0 1000000)
  THUNAR_COUNTS+="elsewhere=$((total - inside))"
  [ "$((total - inside))" -eq 0 ] || ok=1
  return "$ok"
}

# thunar_nudge FILE...: an attribute change Thunar's folder monitor reports
# (a label write makes one too: the Finder information is an extended
# attribute), so that it reads the file again with its metadata. Thunar
# does not hear a metadata change alone.
thunar_nudge() {
  local f
  for f in "$@"; do setfattr -n user.test.nudge -v "$RANDOM" "$f" || return 1; done
}

# The viewable top-level window of class Thunar whose title names the folder.
thunar_find_window() {
  local id
  kill -0 "$GUI_THUNAR_PID" 2>/dev/null || return 1
  for id in $(xwininfo -root -children 2>/dev/null |
    awk -v t="\"${GUI_FOLDER##*/} - Thunar\"" 'index($0, t) && /\("[Tt]hunar" "Thunar"\)/ { print $1 }'); do
    if xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable'; then
      THUNAR_WINDOW=$id
      return 0
    fi
  done
  return 1
}

# thunar_shot NAME: the window's part of the screen (once the rows are
# found, the file list only, its first row at the top), as
# GUI_ROOT/shots/NAME.png. Prints the path. The screen, not the window
# alone: what is shown is what counts, and Xvfb keeps no backing store.
thunar_shot() {
  local xwd=$GUI_ROOT/shots/$1.xwd png=$GUI_ROOT/shots/$1.png geometry
  geometry=$(xwininfo -id "$THUNAR_WINDOW" |
    awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
         /Width:/ { w = $NF } /Height:/ { h = $NF } END { printf "%dx%d+%d+%d", w, h, x, y }')
  xwd -root -silent >"$xwd" || return 1
  convert-im6.q16 "xwd:$xwd" -crop "$geometry" +repage "$png" || return 1
  # Once the rows are found, only the list counts, from its first row down:
  # the side pane's and the location bar's icons have colours of their own.
  if [ -n "${THUNAR_LIST_X:-}" ]; then
    convert-im6.q16 "$png" -crop "${THUNAR_LIST_W}x100000+${THUNAR_LIST_X}+${THUNAR_ROW_TOP}" +repage "$png" ||
      return 1
  fi
  rm -f "$xwd"
  echo "$png"
}

# colour_rows PNG COLOUR FUZZ: for each pixel row of the image, the number
# of its pixels within FUZZ (a percentage of the colour space) of COLOUR;
# prints "Y COUNT" for the rows with any.
colour_rows() {
  local w h
  read -r w h < <(convert-im6.q16 "$1" -format '%w %h\n' info:)
  # A mask (white where the colour is), then each row's mean as one pixel.
  convert-im6.q16 "$1" -alpha off -fuzz "$3%" -fill black +opaque "$2" -fill white -opaque "$2" \
    -colorspace gray -scale "1x$h!" -depth 16 txt:- |
    awk -v w="$w" -F'[,: ()]+' '!/^#/ { n = int($4 / 65535 * w + 0.5); if (n > 0) print $2, n }'
}

# colour_count PNG COLOUR FUZZ [Y0 Y1]: pixels near COLOUR, in all or in the
# rows Y0..Y1.
colour_count() {
  colour_rows "$1" "$2" "$3" | awk -v a="${4:--1}" -v b="${5:-1000000}" '$1 >= a && $1 <= b { s += $2 } END { print s + 0 }'
}

# colour_bands PNG COLOUR FUZZ MINWIDTH: the bands of consecutive pixel
# rows where at least MINWIDTH pixels are near COLOUR, as "Y0 Y1" lines.
colour_bands() {
  colour_rows "$1" "$2" "$3" | awk -v m="$4" '
    $2 >= m { if (start < 0 || $1 != last + 1) { if (start >= 0) print start, last; start = $1 } last = $1; next }
    BEGIN { start = -1 }
    END { if (start >= 0) print start, last }'
}

# thunar_select NAME: Thunar's own D-Bus interface selects NAME in the
# folder's window, so that the selection marks where its row is.
thunar_select() {
  gdbus call --session --dest org.xfce.FileManager --object-path /org/xfce/FileManager \
    --method org.xfce.FileManager.DisplayFolderAndSelect \
    "file://$GUI_FOLDER" "$1" "$DISPLAY" "" >/dev/null
}

# thunar_action UCA SUBMENU NAME: the command line of the custom action
# NAME (in SUBMENU) of Thunar's uca.xml, its XML escapes undone. Sets
# THUNAR_COMMAND.
thunar_action() {
  THUNAR_COMMAND=$(awk -v RS='</action>' -v want_sub="$2" -v want_name="$3" '
    function text(tag,   s) {
      if (!match($0, "<" tag ">[^<]*</" tag ">")) return ""
      s = substr($0, RSTART + length(tag) + 2, RLENGTH - 2 * length(tag) - 5)
      gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s); gsub(/&quot;/, "\"", s); gsub(/&apos;/, "\047", s)
      gsub(/&amp;/, "\\&", s)
      return s
    }
    /<action>/ && text("submenu") == want_sub && text("name") == want_name { print text("command"); n++ }
    END { exit n == 1 ? 0 : 1 }' "$1") || gui_fail "no single action \"$3\" in submenu \"$2\" of $1"
}

# thunar_run_action FILE...: runs THUNAR_COMMAND as Thunar runs a custom
# action: %F becomes every file, %f the first, each quoted for the shell
# (g_shell_quote: in single quotes, a quote as '\''), %% a percent sign;
# the line is split into arguments as g_shell_parse_argv splits it (here by
# the shell's own parsing, globbing off: the line holds nothing else that
# the two would read differently) and run without a shell, in the first
# file's folder. Its standard error is THUNAR_ACTION_ERR; its status back.
thunar_run_action() {
  local line="" rest=$THUNAR_COMMAND c f q first=1
  while [ -n "$rest" ]; do
    c=${rest:0:1} rest=${rest:1}
    if [ "$c" = % ] && [ -n "$rest" ]; then
      c=${rest:0:1} rest=${rest:1}
      case $c in
        F | f)
          for f in "$@"; do
            q=${f//\'/\'\\\'\'}
            [ "$first" -eq 1 ] || line+=" "
            line+="'$q'" first=0
            [ "$c" = F ] || break
          done
          first=1 ;;
        %) line+=% ;;
        *) gui_fail "the action uses %$c, which this test does not substitute" ;;
      esac
    else
      line+=$c
    fi
  done
  local -a argv
  set -f
  eval "argv=($line)"
  set +f
  THUNAR_ACTION_ERR=$GUI_ROOT/action.err
  (cd "${1%/*}" && exec "${argv[@]}" </dev/null >"$GUI_ROOT/action.out" 2>"$THUNAR_ACTION_ERR")
}
