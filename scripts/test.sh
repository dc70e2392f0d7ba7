#!/usr/bin/env bash
# The test command: installs what is missing, builds the Linux and the Windows targets and the installation
# packages (the Windows ones are part of its build), runs every test natively and, for the Windows build,
# under Wine, then the Linux suite under the sanitizers and the fuzz targets; clang-tidy checks the files
# the last commit touched. Compiles go through ccache, whose cache lives outside the clone, so a fresh clone
# on a machine that has built before reuses the earlier work. Each stage's time is printed at the end.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root="$PWD"

# Paths inside the clone are hashed relative to it, so clones in other folders share the cache.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
# Room for the five builds (Linux, Windows, two sanitizer builds, fuzz targets) so none pushes out another.
export CCACHE_MAXSIZE=20G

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
# clang-tidy over the C++ files the last commit touched (VORN_TIDY_BASE names another base commit).
stage "linux: clang-tidy" bash scripts/tidy.sh "${VORN_TIDY_BASE:-HEAD~1}"
stage "linux: package" cmake --build --preset linux --target package
stage "linux: tests" ctest --preset linux

stage "windows: configure" cmake --preset windows
stage "windows: build" cmake --build --preset windows
prefix="$root/build/windows/wineprefix"
stage "windows: wine prefix" bash scripts/wine-session.sh start "$prefix"
trap 'rc=$?; bash scripts/wine-session.sh stop "$prefix"; report $rc' EXIT
stage "windows: tests (wine)" env WINEPREFIX="$prefix" ctest --preset windows --timeout 180
stage "windows: wine stop" bash scripts/wine-session.sh stop "$prefix"
trap 'report $?' EXIT

# The whole suite again under AddressSanitizer + UndefinedBehaviorSanitizer and under ThreadSanitizer, and
# each fuzz target replaying its corpus and then fuzzing briefly (clang 16's libFuzzer, ASan + UBSan).
# The window tests (GTK and WebKitGTK under Xvfb) and the browser tests stay out of the sanitizer runs:
# those stacks are not instrumented, WebKit misses its paint deadline there, and LeakSanitizer's tracer
# crashes on WebKit's threads at exit.
for preset in linux-asan linux-tsan fuzz; do
    stage "$preset: configure" cmake --preset "$preset"
    stage "$preset: build" cmake --build --preset "$preset"
    stage "$preset: tests" ctest --preset "$preset"
done
