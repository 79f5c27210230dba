#!/usr/bin/env bash
# Installs what the tests need besides the tester's own packages, builds the tester with its
# tests and benchmarks, and runs every test. Extra arguments go to ctest.
#
# Without arguments, as continuous integration runs it, it then also builds the tester without
# the window into build-headless/ (setup.sh --headless, with Qt out of reach, so that a Qt
# dependency of the headless programs fails here), runs its install test, which checks what a
# load host gets without the window and its package, and checks the formatting of the sources
# (check-format.sh). It goes on after a failure and ends by naming every check that failed. A
# test that hangs is stopped after 15 minutes.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${CORVANE_BUILD_DIR:-$root/build}"
"$root/scripts/setup.sh" --for-tests
if (($#)); then
  exec ctest --test-dir "$build" --output-on-failure --timeout 900 -j 2 "$@"
fi

failed=()
ctest --test-dir "$build" --output-on-failure --timeout 900 -j 2 || failed+=("the tests")
echo "Building without the window into $build-headless"
if CORVANE_BUILD_DIR="$build-headless" "$root/scripts/setup.sh" --headless --for-tests; then
  ctest --test-dir "$build-headless" --output-on-failure --timeout 900 -R install_and_packages ||
    failed+=("the install and package of the build without the window")
else
  failed+=("the build without the window")
fi
"$root/scripts/check-format.sh" || failed+=("the formatting")

if ((${#failed[@]})); then
  printf 'FAILED: %s\n' "${failed[@]}" >&2
  exit 1
fi
