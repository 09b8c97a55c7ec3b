#!/usr/bin/env bash
# A test of the fuzzing build, run by CTest: configures a clang build of every harness in fuzz/ under
# the sanitizers (as `make fuzz` does, at -O1 and without debug information so that ccache serves
# later runs), builds them all and fuzzes each for a few seconds. A source or a harness that clang
# refuses, or a harness that finds a fault in its first seconds, fails the test.
#
#   fuzz/check-with-clang.sh SOURCE_DIR BUILD_DIR [SECONDS]
set -euo pipefail

src="${1:?source directory}"
build="${2:?build directory}"
seconds="${3:-3}"

for tool in clang clang++ cmake ninja; do
  if ! command -v "$tool" >/dev/null; then
    echo "check-with-clang: $tool is missing (scripts/install-deps installs it)" >&2
    exit 1
  fi
done

jobs="$(nproc)"
mkdir -p "$build"
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_FLAGS_RELEASE=-O1 -DCMAKE_CXX_FLAGS_RELEASE=-O1 \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DLV_FUZZ=ON -DLV_BUILD_TESTS=OFF -DLV_BUILD_BENCH=OFF >"$build/configure.log" 2>&1 || {
  cat "$build/configure.log" >&2
  exit 1
}
nice -n 10 cmake --build "$build" --target lv_fuzzers -j "$jobs"
if bash "$src/fuzz/run-fuzzers.sh" "$build" "$seconds" "$(( jobs > 1 ? jobs / 2 : 1 ))"; then
  exit 0
fi
# What the failing fuzzers said, for a log that is all one has of a CI run.
while read -r topic _ _ _ _ exit_word code; do
  if [ "$exit_word" = "exit" ] && [ "$code" != "0" ]; then
    echo "==== $topic (exit $code)" >&2
    tail -n 40 "$build/fuzz-logs/$topic.log" >&2
  fi
done <"$build/fuzz-summary.txt"
exit 1
