#!/usr/bin/env bash
# Runs the sequence tester (tests/sequence/) for a while: random sequences
# of jobs, editor commands and changes of the world on a demo library,
# checked against the model after every step.
#
#   scripts/sequence.sh [--minutes N] [--build DIR] [--seed S] [--keep-going]
#
# Builds the programs first unless --build names a folder already built.
# A failure is shrunk and written to tests/sequence/replays/.
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=10
build=""
rest=()
while [ $# -gt 0 ]; do
  case "$1" in
    --minutes) minutes=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    -h|--help) sed -n '2,10p' "$0"; exit 0 ;;
    *) rest+=("$1"); shift ;;
  esac
done
if [ -z "$build" ]; then
  build=build
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j"$(nproc)" --target corvane corvane-setup board seqtool
fi
exec /usr/bin/python3 tests/sequence/sequence.py --build "$build" --minutes "$minutes" ${rest[@]+"${rest[@]}"}
