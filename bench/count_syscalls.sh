#!/bin/bash
# count_syscalls.sh — system calls per item of `twhelper 3`, of finderd while
# it answers, and of one `twhelper -s` tick, over a selection of N files
# (default 10,000), in a private environment as twhelper_bench sets up.
# strace -c's counts do not depend on the machine's load, timings do.
# Usage: bench/count_syscalls.sh [build dir] [items]
set -u
BUILD=$(cd "${1:-build}" && pwd)
N=${2:-10000}
BIN=$BUILD/bin
ROOT=$(mktemp -d /tmp/twcount.XXXXXX)
trap 'kill $FINDER $BUS 2>/dev/null; wait 2>/dev/null; rm -rf "$ROOT"' EXIT
export HOME=$ROOT/home XDG_RUNTIME_DIR=$ROOT/run XDG_CONFIG_HOME=$ROOT/home/.config
export XDG_DESKTOP_DIR=$ROOT/home/Desktop MACPLATFORM_SYSTEM_DIR=$ROOT/system
mkdir -p "$HOME/Desktop" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR" "$MACPLATFORM_SYSTEM_DIR" "$ROOT/items"
chmod 700 "$XDG_RUNTIME_DIR"
cat > "$ROOT/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:path=$ROOT/bus</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*"/><allow own="*"/></policy></busconfig>
CONF
dbus-daemon --config-file="$ROOT/bus.conf" --nofork --nopidfile 2>/dev/null & BUS=$!
export DBUS_SESSION_BUS_ADDRESS=unix:path=$ROOT/bus
python3 - "$ROOT/items" "$N" <<'PY'
import os, sys
folder, n = sys.argv[1], int(sys.argv[2])
info = bytearray(32); info[8] = 0x40
for i in range(n):
    p = f"{folder}/item{i}.txt"
    with open(p, "w") as f: f.write("x")
    os.setxattr(p, "user.com.apple.FinderInfo", bytes(info))
PY
sleep 0.5
"$BIN/finderd" & FINDER=$!
for _ in $(seq 100); do "$BIN/macctl" finder select "$ROOT/items/item0.txt" >/dev/null 2>&1 && break; sleep 0.1; done
"$BIN/macctl" finder select "$ROOT"/items/* || exit 1

per_item() {  # strace -c summary on stdin: calls per item by name, then total
  awk -v n="$N" '/^ *[0-9]/ && NF>=5 { name=$NF; calls=$4; if ($NF=="total") next;
      tot+=calls; printf "  %-16s %8.2f\n", name, calls/n } END { printf "  %-16s %8.2f\n", "TOTAL", tot/n }' |
    sort -k2 -nr | awk '$2 >= 0.01'
}

echo "== twhelper 3 ($N items), per item"
if [ -n "${TRACE:-}" ]; then  # the calls themselves, of twhelper and then of finderd
  strace -f -o "$TRACE" "$BIN/twhelper" 3 >/dev/null
  strace -f -o "$TRACE.finderd" -p $FINDER 2>/dev/null & T2=$!; sleep 1
  "$BIN/twhelper" 3 >/dev/null; sleep 0.5; kill -INT $T2; wait $T2 2>/dev/null
fi
strace -f -c -p $FINDER -o "$ROOT/fd.txt" 2>/dev/null & TRACER=$!
sleep 1
strace -f -c -o "$ROOT/tw.txt" "$BIN/twhelper" 3 >/dev/null
sleep 0.5; kill -INT $TRACER; wait $TRACER 2>/dev/null
per_item < "$ROOT/tw.txt"
echo "== finderd answering it, per item"
per_item < "$ROOT/fd.txt"

echo "== one tick of twhelper -s (start, first snapshot, quit), per item"
SCRAP=$XDG_RUNTIME_DIR/macplatform/scraps/com.tolvane.tintwell.scrap
rm -f "$SCRAP"
strace -f -c -o "$ROOT/tick.txt" "$BIN/twhelper" -s >/dev/null 2>&1 & SERVER=$!
for _ in $(seq 600); do [ -e "$SCRAP" ] && break; sleep 0.1; done
"$BIN/macctl" quit twhelper >/dev/null 2>&1 || kill $SERVER
wait $SERVER
per_item < "$ROOT/tick.txt"
