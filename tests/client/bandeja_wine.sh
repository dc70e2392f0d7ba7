#!/usr/bin/env bash
# The Windows tray under Wine with a display. Wine makes windows only when its prefix was started with one,
# and the suite's shared prefix is started without, so the tray cases of client_test run here in a prefix
# of their own, created inside a private Xvfb. Passes only if the case really ran (not skipped).
#   bandeja_wine.sh <client_test.exe>
set -euo pipefail
exe=$1
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
tmp=$(mktemp -d -t vorn-bandeja.XXXXXX)
trap 'bash "$root/scripts/wine-session.sh" stop "$tmp/prefix" 2>/dev/null; rm -rf "$tmp"' EXIT

st=0
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
    bash "$1/scripts/wine-session.sh" start "$2" || exit 1
    WINEPREFIX="$2" bash "$1/scripts/wine-run.sh" "$3" --gtest_filter="BandejaWindows.*"' \
    _ "$root" "$tmp/prefix" "$exe" >"$tmp/out" 2>&1 || st=$?
cat "$tmp/out"
[ "$st" -eq 0 ] || exit "$st"
grep -q '^\[       OK \] BandejaWindows\.' "$tmp/out" || { echo "FALHOU: o caso da bandeja não rodou" >&2; exit 1; }
