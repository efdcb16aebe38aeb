#!/usr/bin/env bash
# Coverage of platform/ by the default test suite: a clang build with source-
# based coverage into its own folder (build-cov/ unless given), the default
# ctest run, then a per-file summary of lines and branches of platform/
# (tests left out). Not part of scripts/test.sh: it builds everything again
# and takes a while; run it under nice on a shared machine.
#
#   scripts/reliability/coverage.sh [BUILD_DIR] [CTEST ARGS...]
#
# Besides the summary (printed and in BUILD_DIR/coverage/summary.txt) it
# leaves the annotated sources in BUILD_DIR/coverage/lines/, one text file
# per source, each line with its count: uncovered lines show as "0|".
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
dir=${1:-build-cov}
shift || true
llvm=${LLVM_BIN:-/usr/lib/llvm-14/bin}
jobs=$(nproc)

flags="-fprofile-instr-generate -fcoverage-mapping"
CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTW_BENCH=OFF \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fprofile-instr-generate" -DCMAKE_SHARED_LINKER_FLAGS="-fprofile-instr-generate" \
  -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null
cmake --build "$dir" -j "$jobs"

dir=$(cd "$dir" && pwd)
profiles=$dir/profiles
rm -rf "$profiles" "$dir/coverage"
mkdir -p "$profiles" "$dir/coverage"
# %8m: each program merges its counts into one of eight files as it exits,
# so that the thousands of processes the tests start do not leave a file
# each.
export LLVM_PROFILE_FILE="$profiles/%8m.profraw"
(cd "$dir" && ctest -j "$jobs" "$@") || echo "coverage: some tests failed; the figures count them as run" >&2

"$llvm/llvm-profdata" merge -sparse "$profiles"/*.profraw -o "$dir/coverage/merged.profdata"
objects=()
for f in "$dir"/bin/*; do
  [ -f "$f" ] && [ -x "$f" ] && file -b "$f" | grep -q ELF && objects+=(-object "$f")
done
exclude='/tests/|/fuzz/|/bench/|/testing/|^/usr/'
# llvm-cov 14 does not narrow a report over several programs to the source
# paths given, so the report covers everything and platform/ is picked out
# here, with its own total. (Programs that share a function name with other
# code, a tool's own Usage() for instance, draw a warning of "mismatched
# data"; platform/'s code is the same library code in every program.)
"$llvm/llvm-cov" report "${objects[@]:1}" -instr-profile "$dir/coverage/merged.profdata" \
  -ignore-filename-regex="$exclude" 2>/dev/null >"$dir/coverage/all.txt"
{
  printf '%-48s %8s %8s %8s %9s %9s %8s\n' file lines missed cover branches missed cover
  awk '$1 ~ /^platform\// {
         l += $8; ml += $9; b += $11; mb += $12
         printf "%-48s %8d %8d %8s %9d %9d %8s\n", $1, $8, $9, $10, $11, $12, $13
       }
       END {
         printf "%-48s %8d %8d %7.2f%% %9d %9d %7.2f%%\n", "TOTAL platform/", l, ml, 100 * (l - ml) / l, b, mb, 100 * (b - mb) / b
       }' "$dir/coverage/all.txt"
} | tee "$dir/coverage/summary.txt"
"$llvm/llvm-cov" show "${objects[@]:1}" -instr-profile "$dir/coverage/merged.profdata" \
  -ignore-filename-regex="$exclude" -format=text -show-branches=count \
  -output-dir "$dir/coverage/lines" 2>/dev/null
echo "coverage: annotated sources in $dir/coverage/lines/"
