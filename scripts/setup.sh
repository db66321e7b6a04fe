#!/usr/bin/env bash
# Installs what building, running and testing need (Debian 12), then builds.
set -euo pipefail
cd "$(dirname "$0")/.."
PACKAGES=(build-essential cmake ninja-build pkg-config chromium nlohmann-json3-dev libasio-dev
          libgtest-dev libgmock-dev libbenchmark-dev libpng-dev python3 clang libclang-rt-14-dev
          xvfb)  # xvfb: a virtual display for the tests of the visible window
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "${missing[@]}"
fi
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVANEK_WERROR=ON
cmake --build "$BUILD_DIR"
