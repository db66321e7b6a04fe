#!/usr/bin/env bash
# Sets up, builds and runs every test: unit tests and the end-to-end tests
# against real headless Chromium.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
BUILD_DIR=${BUILD_DIR:-build}
ctest --test-dir "$BUILD_DIR" --output-on-failure -j2
