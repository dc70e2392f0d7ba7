#!/usr/bin/env bash
# CTest's emulator for the Windows build: runs a Windows program under Wine in the build tree's prefix.
# scripts/wine-session.sh creates that prefix and keeps its wineserver running during the tests.
#
# The program's output goes through a temporary file, not straight to CTest's pipes: a Wine helper process
# that outlives the test (a console host left behind when a test kills a child that was still starting,
# a Wine race) would otherwise keep those pipes open, and CTest would wait for them until its time limit
# although the program had ended.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export WINEPREFIX="${WINEPREFIX:-$root/build/windows/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEARCH=win64
out=$(mktemp -t wine-run.XXXXXX)
trap 'rm -f "$out"' EXIT
status=0
wine "$@" >"$out" 2>&1 || status=$?
cat "$out"
exit "$status"
