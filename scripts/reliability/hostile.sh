#!/usr/bin/env bash
# finderd given the hostile files of the tree walks, forks, icons, themes,
# scripts and the Trash, one request after another, while a probe client
# asks it for the selection in a loop; not part of scripts/test.sh.
# Prints per request its status, time, the probe's worst answer and
# finderd's VmRSS/VmHWM, then the totals; exits 1 when the probe waited
# more than 1 s, finderd's VmHWM passed 128 MiB, the victim folder outside
# every tree changed or was copied, or a request crashed or hung.
#
#   scripts/reliability/hostile.sh [BUILD_DIR]
#
# TW_HOSTILE_REF_TYPES (default 52: a 41 MB fork of 3.4 million references
# sharing one name) and TW_HOSTILE_THEME_FOLDERS (default 10,000) scale the
# two largest files.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
root=$(mktemp -d "${TMPDIR:-/tmp}/tw-hostile.XXXXXX")
trap 'rm -rf "$root"' EXIT
cmake --build "$build" --target tw_finderd_hostile finderd macctl >/dev/null
TW_TEST_ROOT=$root TW_BIN_DIR=$build/bin "$build/bin/tw_finderd_hostile"
