#!/usr/bin/env bash
# The test command: installs what is missing, builds the Linux and the Windows targets and the installation
# packages (the Windows ones are part of its build), runs every test
# natively and, for the Windows build, under Wine. Compiles go through ccache, whose cache lives outside the
# clone, so a fresh clone on a machine that has built before reuses the earlier work. Each stage's time is
# printed at the end.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root="$PWD"

# Paths inside the clone are hashed relative to it, so clones in other folders share the cache.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1

stages=()
stage() {  # stage NAME COMMAND...: runs the command and notes how long it took
    local name=$1 start=$SECONDS
    shift
    "$@"
    stages+=("$(printf '%-28s %5d s' "$name" $((SECONDS - start)))")
}
report() {
    local rc=$1
    printf '\nStage times:\n'
    printf '  %s\n' "${stages[@]}"
    [ $rc -eq 0 ] || printf '  (stopped by a failure, status %d)\n' $rc
}
trap 'report $?' EXIT

stage setup bash scripts/setup.sh

stage "linux: configure" cmake --preset linux
stage "linux: build" cmake --build --preset linux
stage "linux: package" cmake --build --preset linux --target package
stage "linux: tests" ctest --preset linux

stage "windows: configure" cmake --preset windows
stage "windows: build" cmake --build --preset windows
prefix="$root/build/windows/wineprefix"
stage "windows: wine prefix" bash scripts/wine-session.sh start "$prefix"
trap 'rc=$?; bash scripts/wine-session.sh stop "$prefix"; report $rc' EXIT
stage "windows: tests (wine)" env WINEPREFIX="$prefix" ctest --preset windows --timeout 180
