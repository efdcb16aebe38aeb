#!/usr/bin/env bash
# The man pages format without a warning, and macctl(1) describes every
# command that `macctl help` lists (a new command needs its entry there),
# with each verb and option its help gives.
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

# Each command's verbs, options and the words a verb takes, read from
# `macctl help COMMAND` by the completion's own parser (the help is their one
# source), must be named in its entry of macctl(1): the rendered paragraph
# that starts with the command's name. A miss names the command, the word
# and what it is.
# The completion functions run as in an interactive shell, without -u.
set +u
source "$src/dist/completion/macctl"
pages=$(groff -man -Tascii -rLL=300n -rHY=0 "$src/dist/man/macctl.1" 2>/dev/null | col -bx |
  sed -n '/^COMMANDS/,/^[A-Z]/p')
missing=0
for c in $commands; do
  entry=$(awk -v c="$c" '/^       [^ ]/ { on = ($1 == c) } on' <<<"$pages")
  records=$(_macctl_parse "$c" "$("$build/bin/macctl" help "$c")")
  while IFS= read -r record; do
    [ -n "$record" ] || continue
    verb=${record%%$'\t'*} word=${record##*$'\t'} kind=${record#*$'\t'} kind=${kind%%$'\t'*}
    word=${word%=}
    # The word alone, not as a part of a longer one.
    if ! grep -qE -- "(^|[^[:alnum:]-])$(sed 's/[.|]/\\&/g' <<<"$word")($|[^[:alnum:]-])" <<<"$entry"; then
      echo "FAIL: macctl(1) does not name the $kind '$word' of 'macctl $c${verb:+ $verb}'" >&2
      missing=1
    fi
  done <<<"$records"
done
[ "$missing" = 0 ] || exit 1
echo "man pages clean; macctl(1) describes every verb and option of:" $commands
