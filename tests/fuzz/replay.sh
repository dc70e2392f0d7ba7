#!/usr/bin/env bash
# One fuzz test: replays the committed corpus (seeds and regression inputs), then fuzzes from it for RUNS
# more inputs. New inputs go to a scratch folder that is removed afterwards, so the committed corpus never
# changes; an input that crashes is left in the working folder as crash-<sha1> and fails the test.
#   replay.sh FUZZER CORPUS RUNS
set -euo pipefail
exe=$1 corpus=$2 runs=$3
export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-/usr/bin/llvm-symbolizer}
scratch=$(mktemp -d -t vorn-fuzz.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
"$exe" -runs="$runs" -max_total_time=60 -print_final_stats=1 -artifact_prefix="$PWD/" "$scratch" "$corpus"
