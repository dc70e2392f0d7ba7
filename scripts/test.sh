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
    printf '\nStage times (a build started in the background shows the wait for its end):\n'
    printf '  %s\n' "${stages[@]}"
    printf '  %-28s %5d s\n' total $SECONDS
    [ "$rc" -eq 0 ] || printf '  (stopped by a failure, status %d)\n' "$rc"
}

# Each tree after the first is configured and built in the background, at the lowest CPU priority, while
# the tests of the tree before it run (the Wine tests excepted, see there): those tests spend much of their time waiting on their peers and
# timers, and the build takes only the CPU they leave. Its output goes to build/<preset>.log.
background=""
build_in_background() {  # build_in_background PRESET
    stage "$1: configure" cmake --preset "$1"
    # A session of its own, so a failure elsewhere stops the whole build (its process group) at once.
    setsid nice -n 19 cmake --build --preset "$1" >"build/$1.log" 2>&1 &
    background=$!
}
wait_for_build() {  # wait_for_build PRESET: the rest of its build; its log when it failed
    local rc=0
    wait "$background" || rc=$?
    background=""
    if [ $rc -ne 0 ]; then
        tail -n 60 "build/$1.log"
        return $rc
    fi
    tail -n 1 "build/$1.log"
}
finish() {
    local rc=$1
    [ -z "$background" ] || kill -- -"$background" 2>/dev/null || true
    [ -z "${prefix:-}" ] || bash scripts/wine-session.sh stop "$prefix"
    report "$rc"
}
trap 'finish $?' EXIT

stage setup bash scripts/setup.sh

stage "linux: configure" cmake --preset linux
stage "linux: build" cmake --build --preset linux
build_in_background windows
# clang-tidy over the C++ files the last commit touched (VORN_TIDY_BASE names another base commit).
stage "linux: clang-tidy" bash scripts/tidy.sh "${VORN_TIDY_BASE:-HEAD~1}"
stage "linux: package" cmake --build --preset linux --target package
stage "linux: tests" ctest --preset linux

stage "windows: build" wait_for_build windows
# The Wine tests run alone: Wine's service manager and the bridge's slower cases miss their time limits
# beside a build, even a niced one.
prefix="$root/build/windows/wineprefix"
stage "windows: wine prefix" bash scripts/wine-session.sh start "$prefix"
stage "windows: tests (wine)" env WINEPREFIX="$prefix" ctest --preset windows --timeout 180
stage "windows: wine stop" bash scripts/wine-session.sh stop "$prefix"
prefix=""
build_in_background linux-asan

# The whole suite again under AddressSanitizer + UndefinedBehaviorSanitizer and under ThreadSanitizer, and
# each fuzz target replaying its corpus and then fuzzing briefly (clang 16's libFuzzer, ASan + UBSan).
# The window tests (GTK and WebKitGTK under Xvfb) and the browser tests stay out of the sanitizer runs:
# those stacks are not instrumented, WebKit misses its paint deadline there, and LeakSanitizer's tracer
# crashes on WebKit's threads at exit.
stage "linux-asan: build" wait_for_build linux-asan
build_in_background linux-tsan
stage "linux-asan: tests" ctest --preset linux-asan
stage "linux-tsan: build" wait_for_build linux-tsan
build_in_background fuzz
stage "linux-tsan: tests" ctest --preset linux-tsan
stage "fuzz: build" wait_for_build fuzz
stage "fuzz: tests" ctest --preset fuzz
