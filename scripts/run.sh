#!/usr/bin/env bash
# Builds the tester, starts the demo server when nothing answers on the tester's port, and runs
# the sample queue against it. Extra arguments go to corvane-run (for example --users 100).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${CORVANE_BUILD_DIR:-$root/build}"
"$root/scripts/setup.sh"

port=1200
server_pid=""
if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
  "$build/bin/Brennix" --port "$port" --delay-ms 1-15 --error-rate 2 > /dev/null &
  server_pid=$!
  trap 'kill "$server_pid" 2>/dev/null || true' EXIT
  for _ in $(seq 50); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.1
  done
fi

"$build/bin/corvane-run" --host 127.0.0.1 --port "$port" --users 20 --iterations 5 \
  --max-errors 20 "$@" "$root/data/sample.msg"
