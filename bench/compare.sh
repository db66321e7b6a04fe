#!/usr/bin/env bash
# Tolvanek against puppeteer-core, side by side on a local site.
#
#   npm ci --prefix bench          # once: puppeteer-core (it downloads no browser)
#   bench/compare.sh [--rounds N] [--memory-steps N] [--out FILE]
#
# Uses the tolvanek of $TOLVANEK_EXE, else builds one (Release) in build-bench/.
# Needs Debian's chromium, nodejs, npm and python3. Prints a markdown table and
# writes bench/RESULTS.md.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)

command -v node >/dev/null || { echo "compare.sh: node is missing (apt-get install nodejs npm)" >&2; exit 2; }
if [ ! -d "$here/node_modules/puppeteer-core" ]; then
  echo "compare.sh: puppeteer-core is missing; run: npm ci --prefix bench" >&2
  exit 2
fi

exe=${TOLVANEK_EXE:-}
if [ -z "$exe" ]; then
  build="$repo/build-bench"
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target tolvanek >/dev/null
  exe="$build/tolvanek"
fi

exec node "$here/compare/compare.js" --tolvanek "$exe" "$@"
