#!/usr/bin/env bash
# CTest's emulator for the Windows build: runs a Windows program under Wine in the build tree's prefix.
# scripts/wine-session.sh creates that prefix and keeps its wineserver running during the tests.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export WINEPREFIX="${WINEPREFIX:-$root/build/windows/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEARCH=win64
exec wine "$@"
