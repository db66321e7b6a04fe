#!/usr/bin/env bash
# Builds the unit tests with AddressSanitizer and UndefinedBehaviorSanitizer
# in build-asan and runs them; any report stops the test that made it.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=build-asan
CXX_COMPILER=${CXX:-clang++}
command -v "$CXX_COMPILER" >/dev/null || CXX_COMPILER=g++

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER="$CXX_COMPILER" -DTOLVANEK_SANITIZE=ON -DTOLVANEK_BENCH=OFF
cmake --build "$BUILD_DIR" --target unit_tests

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
ctest --test-dir "$BUILD_DIR" -L unit --output-on-failure -j"$(nproc)"
