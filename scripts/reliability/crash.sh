#!/usr/bin/env bash
# Crash consistency: kills writers of stored state with SIGKILL at random
# points and checks after each kill that the state parses and is the old or
# the new generation, never a mix, and that no other writer's keys are lost.
#
#   scripts/reliability/crash.sh [BUILD_DIR] [ITERATIONS] [KINDS...]
#
# KINDS: prefs (two writers on one domain), scrap, finderinfo, resfork,
# resfork-big; default all. Prints one line per kind: iterations, kills, and
# the generations written. Not part of scripts/test.sh (minutes per kind).
set -euo pipefail
build=${1:-build}
iterations=${2:-1000}
shift $(( $# > 2 ? 2 : $# )) || true
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(prefs scrap finderinfo resfork resfork-big)
cw=$(cd "$build" && pwd)/bin/tw_crashwriter
[ -x "$cw" ] || { echo "crash.sh: build tw_crashwriter first" >&2; exit 2; }

root=$(mktemp -d "${TMPDIR:-/tmp}/tw-crash.XXXXXX")
trap 'rm -rf "$root"' EXIT
export HOME=$root/home XDG_CONFIG_HOME=$root/config XDG_RUNTIME_DIR=$root/run MACPLATFORM_SYSTEM_DIR=$root/system
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR" "$MACPLATFORM_SYSTEM_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# A random pause of 0 to 80 ms: the writers write a generation every
# millisecond or so, so a kill lands anywhere in a write.
pause() { sleep "0.0$(printf '%02d' $((RANDOM % 80)))"; }

last_line() { tail -n 1 "$1" 2>/dev/null | grep -E '^[0-9]+$' || true; }

fail() { echo "crash.sh: $kind: iteration $i: $*" >&2; ls -la "$root"/*/ "$XDG_CONFIG_HOME"/macplatform/Preferences 2>/dev/null >&2 || true; exit 1; }

for kind in "${kinds[@]}"; do
  case $kind in
    prefs) target=org.tintwell.crash; tags=(A B) ;;
    scrap) target=crash; tags=(S) ;;
    finderinfo|resfork|resfork-big)
      target=$root/items/$kind; tags=(F)
      mkdir -p "$root/items"; : > "$target"
      if [ "$kind" != finderinfo ]; then
        # An empty fork to start from (where it lives is the writer's choice).
        printf '\0\0\1\0\0\0\1\0\0\0\0\0\0\0\0\36' > "$root/hdr"
        { cat "$root/hdr"; head -c 240 /dev/zero; cat "$root/hdr"; printf '\0\0\0\0\0\0\0\0\0\34\0\36\377\377'; } > "$root/fork"
        setfattr -n user.com.apple.ResourceFork -v "0x$(xxd -p "$root/fork" | tr -d '\n')" "$target"
      fi ;;
    *) echo "crash.sh: unknown kind $kind" >&2; exit 2 ;;
  esac
  declare -A gen=()
  for t in "${tags[@]}"; do gen[$t]=0; done
  kills=0
  for ((i = 1; i <= iterations; i++)); do
    declare -A pid=()
    for t in "${tags[@]}"; do
      "$cw" write "$kind" "$target" "$t" $((gen[$t] + 1)) > "$root/out.$t" 2> "$root/err.$t" &
      pid[$t]=$!
    done
    # Each writer is killed at its own random point, the others still writing.
    for t in "${tags[@]}"; do
      pause
      kill -KILL "${pid[$t]}" 2>/dev/null || true
      wait "${pid[$t]}" 2>/dev/null || true
      kills=$((kills + 1))
      [ -s "$root/err.$t" ] && fail "writer $t: $(cat "$root/err.$t")"
    done
    for t in "${tags[@]}"; do
      c=$(last_line "$root/out.$t"); c=${c:-${gen[$t]}}
      found=$("$cw" check "$kind" "$target" "$t" "$c" 2> "$root/check") || fail "writer $t, confirmed $c: $(cat "$root/check")"
      gen[$t]=$found
    done
    if ls "$XDG_CONFIG_HOME"/macplatform/Preferences/*.corrupt-* "$XDG_RUNTIME_DIR"/macplatform/scraps/*.corrupt-* >/dev/null 2>&1; then
      fail "a file was set aside as corrupt"
    fi
  done
  summary=""
  for t in "${tags[@]}"; do summary+=" $t=${gen[$t]}"; done
  echo "$kind: $iterations iterations, $kills kills, every check passed; generations reached:$summary"
  unset gen
done
