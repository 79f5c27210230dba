#!/usr/bin/env bash
# Installs what the tester needs on Debian 12 (when it is missing), then configures and builds
# it into build/. Used by run.sh and test.sh; safe to run again.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${CORVANE_BUILD_DIR:-$root/build}"

packages=(
  g++ cmake ninja-build pkg-config
  libgtest-dev
  qt6-base-dev qt6-base-dev-tools
  libpng-dev zlib1g-dev libfreetype-dev libfontconfig-dev libzint-dev
  fonts-dejavu-core fonts-roboto-unhinted
  zbar-tools dmtx-utils zxing-cpp-tools
  libqt6sql6-odbc unixodbc unixodbc-dev odbcinst libsqliteodbc sqlite3 odbc-postgresql postgresql
)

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

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)"
