#!/usr/bin/env bash
# Builds the tester and opens it on its defaults: the demo server on 127.0.0.1:1200 (started
# here unless something already answers there) and the sample queue loaded, so that Send shows
# a real run at once. Extra arguments go to the tester (for example --port 1300).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${CORVANE_BUILD_DIR:-$root/build}"
"$root/scripts/setup.sh"
# The bundled mapping database, as the data source "didb" unless the user has one of their own.
eval "$("$root/scripts/mapping-db.sh" "$build")"

port=1200
if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
  "$build/bin/Brennix" --port "$port" --delay-ms 2-40 --error-rate 2 --quiet &
  server_pid=$!
  trap 'kill "$server_pid" 2>/dev/null || true' EXIT
  for _ in $(seq 50); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.1
  done
fi

"$build/bin/TestCorvane" --host 127.0.0.1 --port "$port" "$@" "$root/data/sample.msg"
