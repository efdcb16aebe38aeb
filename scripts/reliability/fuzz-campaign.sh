#!/usr/bin/env bash
# A fuzzing campaign: runs each fuzz target for RUNS executions or SECONDS,
# whichever comes first, from a copy of its seeds, and prints one line per
# target: executions, seconds, seeds before, corpus after, crashes. A crash
# input is kept in OUT/<target>/ (add it to fuzz/corpus/<target>/ as a
# regression seed once it is mended). Not part of scripts/test.sh.
#
#   scripts/reliability/fuzz-campaign.sh [SECONDS] [RUNS] [TARGET...]
#
# Builds the fuzzers as scripts/test.sh does (clang, build-fuzz/).
set -euo pipefail
seconds=${1:-3600}
runs=${2:-10000000}
shift $(( $# > 2 ? 2 : $# )) || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=($(for src in fuzz/*_fuzz.cpp; do basename "$src" _fuzz.cpp; done))
out=${OUT:-$(mktemp -d "${TMPDIR:-/tmp}/tw-fuzz.XXXXXX")}

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTW_FUZZ=ON -DTW_SANITIZE=ON >/dev/null
# shellcheck disable=SC2046
cmake --build build-fuzz -j2 --target $(for t in "${targets[@]}"; do echo "${t}_fuzz"; done) >/dev/null

status=0
for t in "${targets[@]}"; do
  work=$out/$t
  mkdir -p "$work/corpus"
  [ -d "fuzz/corpus/$t" ] && cp -r "fuzz/corpus/$t/." "$work/corpus/"
  before=$(find "$work/corpus" -type f | wc -l)
  start=$(date +%s)
  if "build-fuzz/bin/${t}_fuzz" -runs="$runs" -max_total_time="$seconds" -print_final_stats=1 \
       -artifact_prefix="$work/" "$work/corpus" > "$work/log" 2>&1; then crashed=0; else crashed=1; status=1; fi
  elapsed=$(( $(date +%s) - start ))
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/log" | grep -o '[0-9]*$' || echo "?")
  after=$(find "$work/corpus" -type f | wc -l)
  echo "$t: $execs executions in ${elapsed}s, corpus $before -> $after, crash: $([ $crashed = 1 ] && ls "$work"/crash-* "$work"/leak-* "$work"/timeout-* 2>/dev/null | tr '\n' ' ' || echo none)"
done
echo "logs and corpora in $out"
exit $status
