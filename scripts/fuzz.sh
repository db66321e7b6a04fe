#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz and runs each for
# SECONDS (default 30) on a scratch copy of its seed corpus. Fails when any
# target crashes, leaks or trips a sanitizer; the failing input is kept in
# build-fuzz/findings/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_PER_TARGET=${1:-30}
BUILD_DIR=build-fuzz

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DTOLVANEK_FUZZ=ON -DBUILD_TESTING=OFF -DTOLVANEK_BENCH=OFF
cmake --build "$BUILD_DIR" --target fuzz_targets

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=()
for seeds in tests/fuzz/corpus/*/; do
  target=$(basename "$seeds")
  exe="$BUILD_DIR/tests/fuzz/$target"
  [ -x "$exe" ] || { echo "missing fuzz target $exe" >&2; failed+=("$target"); continue; }
  corpus="$scratch/$target"
  findings="$BUILD_DIR/findings/$target"
  mkdir -p "$corpus" "$findings"
  cp -R "$seeds". "$corpus"
  echo "== $target for ${SECONDS_PER_TARGET}s"
  if ! "$exe" -max_total_time="$SECONDS_PER_TARGET" -timeout=10 -rss_limit_mb=2048 \
      -max_len=8192 -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" \
      >"$scratch/$target.log" 2>&1; then
    tail -n 60 "$scratch/$target.log" >&2
    failed+=("$target")
  else
    grep -E "^(#[0-9]+ *DONE|stat::number_of_executed_units)" "$scratch/$target.log" || true
  fi
done

if ((${#failed[@]})); then
  echo "fuzzing failed: ${failed[*]} (inputs in $BUILD_DIR/findings/)" >&2
  exit 1
fi
echo "fuzzing passed"
