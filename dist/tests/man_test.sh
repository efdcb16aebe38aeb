#!/usr/bin/env bash
# The man pages format without a warning, and macctl(1) describes every
# command that `macctl help` lists (a new command needs its entry there).
# Usage: man_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 src=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

for page in twhelper.1 macctl.1 finderd.1 twreceipt.8; do
  f=$src/dist/man/$page
  out=$(groff -ww -man -z "$f" 2>&1) && [ -z "$out" ] || fail "groff on $page: $out"
  out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$f" 2>&1 >/dev/null) && [ -z "$out" ] ||
    fail "man on $page: $out"
done

# The first word of each item of macctl(1)'s COMMANDS section.
documented=$(awk '/^\.SH COMMANDS/ { on = 1; next } /^\.SH/ { on = 0 }
  on && tp { line = $0; sub(/^\.B[IR]* +/, "", line); gsub(/"/, "", line); split(line, w, " "); print w[1] }
  { tp = on && /^\.TP/ }' "$src/dist/man/macctl.1")
commands=$("$build/bin/macctl" help | sed -n '/^commands:/,$ { /^  /{ s/^ *//; s/ .*//; p } }')
[ -n "$commands" ] || fail "macctl help listed no commands"
for c in $commands; do
  grep -qxF "$c" <<<"$documented" || fail "macctl(1) does not describe the command '$c'"
done
echo "man pages clean; macctl(1) describes:" $commands
