#!/usr/bin/env bash
# Installs what the tester needs on Debian 12 (when it is missing), then configures and builds
# it into build/. Safe to run again.
#
#   setup.sh              what building and running the tester needs (run.sh); builds the
#                         programs and the renderer, without the tests and benchmarks
#   setup.sh --for-tests  that, and what only the tests and benchmarks need (test.sh); builds
#                         them too
#
# Both use the same build folder: each configures it for its own purpose, so switching between
# them rebuilds only what changed.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${CORVANE_BUILD_DIR:-$root/build}"

for_tests=0
for argument in "$@"; do
  case "$argument" in
    --for-tests) for_tests=1 ;;
    *) echo "usage: $0 [--for-tests]" >&2; exit 2 ;;
  esac
done

# Building and running: compiler and build tools, Qt with its charts, the renderer's libraries
# and fonts, unixODBC with the SQLite driver and sqlite3 for the bundled mapping database, and
# what draws the icons and writes the manual pages of an install.
run_packages=(
  g++ cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-charts-dev libqt6opengl6-dev
  libpng-dev zlib1g-dev libfreetype-dev libfontconfig-dev libzint-dev
  fonts-dejavu-core fonts-roboto-unhinted
  libqt6sql6-odbc unixodbc unixodbc-dev odbcinst libsqliteodbc sqlite3
  librsvg2-bin help2man
)
# Only the tests and benchmarks: GoogleTest, a PostgreSQL server with its ODBC driver for the
# import tests, the barcode decoders that read the renderer's barcodes back, Chromium, in which
# the report tests open the runner's HTML report, and the checkers of the installed desktop entry
# and manual pages.
test_packages=(
  libgtest-dev
  postgresql odbc-postgresql
  zbar-tools dmtx-utils zxing-cpp-tools
  chromium
  desktop-file-utils man-db
)

packages=("${run_packages[@]}")
if ((for_tests)); then packages+=("${test_packages[@]}"); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
fi

# GoogleTest is looked for only when the tests are built, so the run set-up configures without it.
if ((for_tests)); then
  extras=(-DCORVANE_BUILD_TESTS=ON -DCORVANE_BUILD_BENCH=ON)
else
  extras=(-DCORVANE_BUILD_TESTS=OFF -DCORVANE_BUILD_BENCH=OFF)
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${extras[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)"
