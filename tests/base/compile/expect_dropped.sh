#!/usr/bin/env bash
# Compiles dropped_result.cpp with the project's flags and passes only when the compiler refuses it for
# the dropped results, one refusal per dropped call.
#   expect_dropped.sh COMPILER SOURCE_DIR
set -uo pipefail
cxx=$1 src=$2
out=$(LC_ALL=C "$cxx" -std=c++23 -fsyntax-only -Werror=unused-result -I "$src/src" \
    "$src/tests/base/compile/dropped_result.cpp" 2>&1)
if [ $? -eq 0 ]; then
    echo "a dropped Result compiled"
    exit 1
fi
refused=$(grep -c "error: ignoring returned value of type 'vorn::Result<" <<<"$out")
others=$(grep "error:" <<<"$out" | grep -vc "ignoring returned value of type 'vorn::Result<")
if [ "$refused" -ne 4 ] || [ "$others" -ne 0 ]; then
    printf '%s\n' "$out"
    echo "expected 4 refusals of a dropped Result and no other error; saw $refused and $others"
    exit 1
fi
echo "4 dropped results refused"
