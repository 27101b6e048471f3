#!/usr/bin/env bash
# Builds Corvane and starts it on a ready-made demo library (./demo).
#
# CORVANE_BUILD_DIR=DIR (relative to the repository root, or absolute) uses
# the corvane and corvane-setup already built in DIR instead of installing
# packages and building into ./build.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -n "${CORVANE_BUILD_DIR:-}" ]; then
  build=$CORVANE_BUILD_DIR
  for program in corvane corvane-setup; do
    if [ ! -x "$build/$program" ]; then
      echo "demo.sh: $build/$program is not built (CORVANE_BUILD_DIR)" >&2
      exit 1
    fi
  done
else
  build=build
  bash scripts/deps.sh
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j"$(nproc)" --target corvane corvane-setup
fi
if [ ! -d demo/CTL ]; then
  rm -rf demo
  "$build/corvane-setup" --demo demo
fi
export CORVANE_DRIVES="E=$PWD/demo/CDROM"
exec "$build/corvane" --home demo "$@"
