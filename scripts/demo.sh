#!/usr/bin/env bash
# Builds Corvane and starts it on a ready-made demo library (./demo).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target corvane corvane-setup
if [ ! -d demo/CTL ]; then
  rm -rf demo
  build/corvane-setup --demo demo
fi
export CORVANE_DRIVES="E=$PWD/demo/CDROM"
exec build/corvane --home demo "$@"
