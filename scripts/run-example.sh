#!/usr/bin/env bash
# Sets up and builds Tolvanek, serves the bundled example site on 127.0.0.1,
# and plays examples/hello in a copy under build/example-run (headless when
# there is no display). Prints the log and lists the files it wrote.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
BUILD_DIR=${BUILD_DIR:-build}
RUN_DIR="$BUILD_DIR/example-run"
rm -rf "$RUN_DIR"
cp -r examples/hello "$RUN_DIR"

# A port picked by the server itself, read from its first line of output.
PORT_FILE=$(mktemp)
python3 tests/e2e/server.py examples/site >"$PORT_FILE" 2>/dev/null &
SERVER=$!
trap 'kill $SERVER 2>/dev/null; rm -f "$PORT_FILE"' EXIT
for _ in $(seq 300); do [ -s "$PORT_FILE" ] && break; sleep 0.1; done
PORT=$(head -n1 "$PORT_FILE" | tr -dc 0-9)
printf '\xEF\xBB\xBFtok_port=%s\r\n' "$PORT" >"$RUN_DIR/token.txt"

status=0
"$BUILD_DIR/tolvanek" "$@" "$RUN_DIR" || status=$?
echo "--- log ---"
cat "$RUN_DIR"/log/*.txt
echo "--- files written ---"
ls -l "$RUN_DIR/out" 2>/dev/null || true
echo "--- token.txt ---"
cat "$RUN_DIR/token.txt"
echo "exit code: $status"
exit $status
