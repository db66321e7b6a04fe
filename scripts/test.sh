#!/usr/bin/env bash
# Sets up, builds and runs every test: the unit tests, the end-to-end tests
# against real headless Chromium and a local HTTP server, and once more the
# unit tests under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
BUILD_DIR=${BUILD_DIR:-build}
ctest --test-dir "$BUILD_DIR" --output-on-failure -j2
./scripts/sanitize.sh
