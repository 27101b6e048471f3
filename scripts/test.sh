#!/usr/bin/env bash
# Builds Corvane and runs every test: once in a normal build, once with
# AddressSanitizer and UndefinedBehaviorSanitizer, each followed by a
# bounded run of the sequence tester (SEQUENCE_SECONDS, 60 by default; the
# seed is new each run and printed), then the table, header and index
# fuzzers for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh --tests

jobs=$(nproc)
run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  (cd "$dir" && ctest --output-on-failure -j"$jobs" --timeout 300)
  echo "== random sequences in $dir (bounded)"
  # A random find is printed with its seed and its shrunk replay is written
  # to $dir/sequence-finds/ for a person to keep in tests/sequence/replays/;
  # only the kept replays decide the suite, so the same commit passes or
  # fails the same way.
  /usr/bin/python3 tests/sequence/sequence.py --build "$dir" --seconds "${SEQUENCE_SECONDS:-60}" ||
    echo "== the random sequences found a new failure (above): keep its replay; not counted as a test failure"
}

echo "== build and test"
run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== build and test with sanitizers"
run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=ON

if command -v clang++ >/dev/null; then
  echo "== fuzz the table reader (bounded)"
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCORVANE_FUZZ=ON -DCORVANE_TESTS=OFF >/dev/null
  cmake --build build-fuzz -j"$jobs" --target fuzz_table fuzz_header fuzz_cdx
  mkdir -p build-fuzz/corpus build-fuzz/corpus-header build-fuzz/corpus-cdx
  build-fuzz/fuzz/fuzz_table -max_total_time="${FUZZ_SECONDS:-60}" -max_len=4096 \
    build-fuzz/corpus fuzz/seeds 2>&1 | tail -n 3
  echo "== fuzz the header parser in memory (bounded)"
  build-fuzz/fuzz/fuzz_header -max_total_time="${FUZZ_SECONDS:-60}" -max_len=4096 \
    build-fuzz/corpus-header fuzz/seeds 2>&1 | tail -n 3
  echo "== fuzz the index reader (bounded)"
  build-fuzz/fuzz/fuzz_cdx -max_total_time="${FUZZ_SECONDS:-60}" -max_len=16384 \
    build-fuzz/corpus-cdx fuzz/seeds-cdx 2>&1 | tail -n 3
fi
