#!/usr/bin/env bash
# The test command: installs what is missing, builds the Linux and the Windows targets, runs every test
# natively and, for the Windows build, under Wine.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root="$PWD"

bash scripts/setup.sh

cmake --preset linux
cmake --build --preset linux
ctest --preset linux

cmake --preset windows
cmake --build --preset windows
prefix="$root/build/windows/wineprefix"
bash scripts/wine-session.sh start "$prefix"
trap 'bash scripts/wine-session.sh stop "$prefix"' EXIT
WINEPREFIX="$prefix" ctest --preset windows --timeout 180
