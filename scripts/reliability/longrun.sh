#!/usr/bin/env bash
# Long runs: finderd answering REQUESTS requests (default 1,000,000), its
# resident size and open descriptors printed ten times on the way. Not part
# of scripts/test.sh.
#
#   scripts/reliability/longrun.sh [BUILD_DIR] [REQUESTS]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
requests=${2:-1000000}
cmake --build "$build" --target tw_finderd_longrun finderd >/dev/null
root=$(mktemp -d "${TMPDIR:-/tmp}/tw-longrun.XXXXXX")
trap 'rm -rf "$root"' EXIT
TW_TEST_ROOT=$root TW_BIN_DIR=$build/bin "$build/bin/tw_finderd_longrun" "$requests"
