#!/usr/bin/env bash
# Installs what the tests need besides the tester's own packages, builds the tester with its
# tests and benchmarks, and runs every test. Extra arguments go to ctest.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${CORVANE_BUILD_DIR:-$root/build}"
"$root/scripts/setup.sh" --for-tests
ctest --test-dir "$build" --output-on-failure -j 2 "$@"
