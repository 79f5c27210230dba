#!/usr/bin/env bash
# Builds the tester and opens it on its defaults: the demo server on port 1200 (started here
# unless something already answers where the tester connects) and the sample queue loaded, so
# that Send shows a real run at once. Extra arguments go to the tester (for example --port 1300).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${CORVANE_BUILD_DIR:-$root/build}"
"$root/scripts/setup.sh"
# The bundled mapping database, as the data source "didb" unless the user has one of their own.
eval "$("$root/scripts/mapping-db.sh" "$build")"

port=1200
# The tester's default host is this computer's host name, and it connects to the first IPv4
# address the name resolves to. The demo server listens there too when that is a loopback
# address (127.0.1.1 on a stock Debian); it never listens outside 127.0.0.0/8, so a name that
# leads elsewhere, or nowhere, sends the tester to 127.0.0.1 instead.
address="$(getent ahostsv4 "$(uname -n)" 2>/dev/null | awk 'NR == 1 { print $1 }')" || true
tester_host=()
case "$address" in
  127.*) ;;
  *) address=127.0.0.1 tester_host=(--host 127.0.0.1) ;;
esac

if ! (exec 3<>"/dev/tcp/$address/$port") 2>/dev/null; then
  "$build/bin/Brennix" --port "$port" --delay-ms 2-40 --error-rate 2 --quiet &
  server_pid=$!
  trap 'kill "$server_pid" 2>/dev/null || true' EXIT
  for _ in $(seq 50); do
    (exec 3<>"/dev/tcp/$address/$port") 2>/dev/null && break
    if ! kill -0 "$server_pid" 2>/dev/null; then
      echo "run.sh: the demo server did not start (its reason is above)" >&2
      break
    fi
    sleep 0.1
  done
fi

"$build/bin/TestCorvane" "${tester_host[@]}" --port "$port" "$@" "$root/data/sample.msg"
