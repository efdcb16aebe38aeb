#!/usr/bin/env bash
# The bash completion of macctl answers from the macctl it runs: commands,
# verbs, options and the session's preference domains.
# Usage: completion_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 src=$2
mkdir -p "${TW_TEST_ROOT:-/tmp}"
tmp=$(mktemp -d "${TW_TEST_ROOT:-/tmp}/completion.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
export HOME=$tmp XDG_CONFIG_HOME=$tmp/config XDG_RUNTIME_DIR=$tmp/run
mkdir -p "$XDG_CONFIG_HOME/macplatform/Preferences" "$XDG_RUNTIME_DIR/macplatform/scraps"
chmod 700 "$XDG_RUNTIME_DIR"
: >"$XDG_RUNTIME_DIR/macplatform/scraps/com.example.full.scrap"
: >"$XDG_RUNTIME_DIR/macplatform/scraps/com.example.cleared.made"
echo '<?xml version="1.0"?><plist version="1.0"><dict/></plist>' \
  >"$XDG_CONFIG_HOME/macplatform/Preferences/com.example.pad.plist"
# Completion functions run in an interactive shell, without -e or -u.
set +eu
source "$src/dist/completion/macctl"

failed=0
# row WORDS... : WANT...: completing the last word offers at least WANT.
row() {
  local -a words=() want=()
  while [[ $1 != ":" ]]; do words+=("$1"); shift; done
  shift
  want=("$@")
  COMP_WORDS=("$build/bin/macctl" "${words[@]}")
  COMP_CWORD=${#words[@]}
  COMPREPLY=()
  _macctl
  local w c offered
  for w in "${want[@]}"; do
    # Compared in the shell: a pipe into grep -q could end the writer with
    # SIGPIPE, which pipefail reports as a failure.
    offered=0
    for c in "${COMPREPLY[@]}"; do [[ $c == "$w" ]] && offered=1; done
    if (( ! offered )); then
      echo "FAIL: macctl ${words[*]}<TAB> offers '${COMPREPLY[*]}', not '$w'" >&2
      failed=1
    fi
  done
}
row "" : defaults dot-clean finder front gvfs-sync icon label notify osa ps quit rez scrap send help
row de : defaults
row defaults "" : read write delete export
row defaults read "" : com.example.pad
row defaults read --current-host com.ex : com.example.pad
row defaults write -- : --any-user --current-host
row finder "" : select selection updates duplicate trash empty-trash windows get set
row finder updates -- : --clear
row icon "" : set get clear
row notify "" : post listen
row osa "" : compile run handlers
row rez "" : list
row scrap com.example. : com.example.full com.example.cleared
row label -- : --set --long --list --null --verbose
row dot-clean -- : --flat --remove-orphans --verbose --keep=
row dot-clean --keep=d : --keep=dotbar
row context-menu "" : install remove
row label-action "" : None Red Orange Gray
row label-action -- : --nautilus --timeout
row gvfs-sync -- : --quiet
row send -- : --no-reply --timeout
row quit -- : --timeout
row finder selection -- : --timeout
row finder select -- : --from-file --null --timeout
row finder updates -- : --clear --null --timeout
row finder duplicate -- : --replace --null --timeout
row finder get "" : kind comment icon font size
row finder set "" : comment icon
row defaults read "" : NSGlobalDomain
row help la : label
# row_not WORDS... : UNWANTED...: completing the last word offers none of them.
row_not() {
  local -a words=() unwanted=()
  while [[ $1 != ":" ]]; do words+=("$1"); shift; done
  shift
  unwanted=("$@")
  COMP_WORDS=("$build/bin/macctl" "${words[@]}")
  COMP_CWORD=${#words[@]}
  COMPREPLY=()
  _macctl
  local w c
  for w in "${unwanted[@]}"; do
    for c in "${COMPREPLY[@]}"; do
      if [[ $c == "$w" ]]; then
        echo "FAIL: macctl ${words[*]}<TAB> offers '$w'" >&2
        failed=1
      fi
    done
  done
}
row_not finder select -- : --clear --replace
row_not finder get "" : "$src"
row_not label -- : --timeout
# Only what was asked for: a command is not offered for another prefix.
COMP_WORDS=("$build/bin/macctl" fin) COMP_CWORD=1 COMPREPLY=()
_macctl
[ "${COMPREPLY[*]}" = finder ] || { echo "FAIL: macctl fin<TAB> offers '${COMPREPLY[*]}'" >&2; failed=1; }
exit $failed
