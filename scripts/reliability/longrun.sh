#!/usr/bin/env bash
# Long runs, not part of scripts/test.sh:
#   finderd   finderd answering N requests (default 1,000,000), its resident
#             size and open descriptors printed ten times on the way;
#   twhelper  `twhelper -s` with finderd in front over a 10,000-item
#             selection for N ticks (default 1,000, about 2 s each), the
#             resident size and descriptors of both printed every 100 ticks.
#
#   scripts/reliability/longrun.sh [BUILD_DIR] [N]             (finderd)
#   scripts/reliability/longrun.sh [BUILD_DIR] finderd [N]
#   scripts/reliability/longrun.sh [BUILD_DIR] twhelper [N [EVERY]]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
shift || true
what=finderd
case "${1:-}" in
  finderd|twhelper) what=$1; shift ;;
esac
root=$(mktemp -d "${TMPDIR:-/tmp}/tw-longrun.XXXXXX")
trap 'rm -rf "$root"' EXIT
case $what in
  finderd)
    cmake --build "$build" --target tw_finderd_longrun finderd >/dev/null
    TW_TEST_ROOT=$root TW_BIN_DIR=$build/bin "$build/bin/tw_finderd_longrun" "${1:-1000000}"
    ;;
  twhelper)
    cmake --build "$build" --target tw_twhelper_longrun finderd twhelper macctl >/dev/null
    TW_TEST_ROOT=$root TW_BIN_DIR=$build/bin "$build/bin/tw_twhelper_longrun" "${1:-1000}" "${2:-100}"
    ;;
esac
