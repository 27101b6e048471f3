#!/usr/bin/env bash
# Installs the Debian packages Corvane needs to build and test, when missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libncurses-dev libgtest-dev libgmock-dev libbenchmark-dev
  python3 python3-dbf python3-dbfread libdbd-xbase-perl
  zip unzip arj lhasa jlha-utils tmux groff-base time util-linux
  libssl-dev nlohmann-json3-dev libxxhash-dev zlib1g-dev
)
if [ "${1:-}" = "--tests" ]; then
  packages+=(clang libclang-rt-14-dev chromium systemd clamav)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}" >/dev/null
fi
