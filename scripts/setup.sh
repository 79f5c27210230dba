#!/usr/bin/env bash
# Installs what the tester needs on Debian 12 (when it is missing), then configures and builds
# it into build/. Safe to run again.
#
#   setup.sh              what building and running the tester needs (run.sh); builds the
#                         programs and the renderer, without the tests and benchmarks
#   setup.sh --for-tests  that, and what only the tests and benchmarks need (test.sh); builds
#                         them too
#   setup.sh --headless [--for-tests]
#                         the same without the window, for a load host: no Qt is installed or
#                         looked for (-DCORVANE_BUILD_GUI=OFF), and corvane-run, Brennix, the
#                         renderer and zpl2png (and with --for-tests the tests and benchmarks
#                         that need no Qt) are built into build-headless/
#
# The first two use the same build folder: each configures it for its own purpose, so switching
# between them rebuilds only what changed. CORVANE_BUILD_DIR names another folder.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

for_tests=0 headless=0
for argument in "$@"; do
  case "$argument" in
    --for-tests) for_tests=1 ;;
    --headless) headless=1 ;;
    *) echo "usage: $0 [--headless] [--for-tests]" >&2; exit 2 ;;
  esac
done
if ((headless)); then
  build="${CORVANE_BUILD_DIR:-$root/build-headless}"
else
  build="${CORVANE_BUILD_DIR:-$root/build}"
fi

# Building and running: compiler and build tools, the renderer's libraries and fonts, Open MPI
# (which spreads one run of corvane-run over several processes or hosts), and what
# writes the manual pages of an install.
run_packages=(
  g++ cmake ninja-build pkg-config
  libpng-dev zlib1g-dev libfreetype-dev libfontconfig-dev libzint-dev
  fonts-dejavu-core fonts-roboto-unhinted
  help2man
  libopenmpi-dev openmpi-bin
)
# The window adds Qt with its charts, unixODBC with the SQLite driver and sqlite3 for the bundled
# mapping database, and what draws the icons.
window_packages=(
  qt6-base-dev qt6-base-dev-tools qt6-charts-dev libqt6opengl6-dev
  libqt6sql6-odbc unixodbc unixodbc-dev odbcinst libsqliteodbc sqlite3
  librsvg2-bin
)
# Only the tests and benchmarks: GoogleTest and the barcode decoders that read the renderer's
# barcodes back.
test_packages=(
  libgtest-dev
  zbar-tools dmtx-utils zxing-cpp-tools
)
# Only the tests of the window and of what it installs: a PostgreSQL server with its ODBC driver
# for the import tests, Chromium, in which the report tests open the runner's HTML report (read
# back through Qt), pdftotext, which reads the report Chromium printed, the HTML validator tidy,
# and the checkers of the installed desktop entry and manual pages.
window_test_packages=(
  postgresql odbc-postgresql
  chromium poppler-utils tidy
  desktop-file-utils man-db
)

packages=("${run_packages[@]}")
if ((!headless)); then packages+=("${window_packages[@]}"); fi
if ((for_tests)); then packages+=("${test_packages[@]}"); fi
if ((for_tests && !headless)); then packages+=("${window_test_packages[@]}"); fi
"$root/scripts/install-packages.sh" "${packages[@]}"

# GoogleTest is looked for only when the tests are built, so the run set-up configures without it.
if ((for_tests)); then
  extras=(-DCORVANE_BUILD_TESTS=ON -DCORVANE_BUILD_BENCH=ON)
else
  extras=(-DCORVANE_BUILD_TESTS=OFF -DCORVANE_BUILD_BENCH=OFF)
fi
# Without the window Qt is kept out of reach even where it is installed, so that anything of
# the headless build that comes to need it fails here.
if ((headless)); then
  extras+=(-DCORVANE_BUILD_GUI=OFF -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON)
else
  extras+=(-DCORVANE_BUILD_GUI=ON -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=OFF)
fi
# Open MPI lets one run spread over several processes and hosts (mpirun corvane-run ...).
extras+=(-DCORVANE_WITH_MPI=ON)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${extras[@]}" \
  --no-warn-unused-cli >/dev/null
cmake --build "$build" -j "$(nproc)"
