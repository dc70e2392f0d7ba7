#!/usr/bin/env bash
# clang-tidy over the C++ sources a change touches, with the committed .clang-tidy; any finding fails.
#   scripts/tidy.sh [BASE]   files changed between BASE (default: the parent of HEAD) and the working tree
#   scripts/tidy.sh --all    every source the Linux build compiles
# Needs the Linux build's compile_commands.json (cmake --preset linux).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
db=build/linux
[ -f "$db/compile_commands.json" ] || {
    echo "tidy: $db/compile_commands.json is missing; run cmake --preset linux first" >&2
    exit 2
}

# clang 16 reports its concepts support as incomplete, and libstdc++ 12's <expected> then declares nothing.
extra=(--extra-arg=-std=c++2b --extra-arg=-U__cpp_concepts --extra-arg=-D__cpp_concepts=202002L
    --extra-arg=-Wno-builtin-macro-redefined --extra-arg=-Wno-unknown-warning-option)

# Only files the Linux build compiles can be checked (the Windows ones are cross-compiled by GCC). Test
# programs are compiled as one file each (*_unity.cpp) that includes their sources by relative path; each
# source gets that file's command in a database of tidy's own, so clang-tidy sees it with its real flags.
mkdir -p "$db/tidy"
mapfile -t known < <(python3 -c '
import json, os, re, sys
entries = []
for e in json.load(open(sys.argv[1])):
    path = os.path.join(e["directory"], e["file"])
    if not path.endswith("_unity.cpp"):
        entries.append(e)
        continue
    for src in re.findall(r"^#include \"([^\"]+)\"", open(path).read(), re.M):
        src = os.path.normpath(os.path.join(os.path.dirname(path), src))
        entries.append(dict(e, file=src, command=e["command"].replace(e["file"], src)))
json.dump(entries, open(sys.argv[2], "w"), indent=0)
for e in entries:
    print(os.path.relpath(os.path.join(e["directory"], e["file"])))' \
    "$db/compile_commands.json" "$db/tidy/compile_commands.json" | sort -u)

if [ "${1:-}" = "--all" ]; then
    files=("${known[@]}")
else
    base=${1:-HEAD~1}
    if ! git rev-parse -q --verify "$base^{commit}" >/dev/null; then
        echo "tidy: no commit $base to compare with; nothing to check"
        exit 0
    fi
    mapfile -t changed < <(git diff --name-only --diff-filter=d "$base" -- '*.cpp' | sort -u)
    files=()
    for f in "${changed[@]}"; do
        if printf '%s\n' "${known[@]}" | grep -qxF "$f"; then files+=("$f"); fi
    done
fi

if [ ${#files[@]} -eq 0 ]; then
    echo "tidy: no C++ source of the Linux build changed"
    exit 0
fi
echo "tidy: ${#files[@]} file(s)"
set +e
printf '%s\n' "${files[@]}" | xargs -P "$(nproc)" -n 4 clang-tidy-16 -p "$db/tidy" --quiet "${extra[@]}" \
    --warnings-as-errors='*' --header-filter="$PWD/(src|tools)/.*" >"$db/tidy.log" 2>&1
rc=$?
set -e
grep -v -E '^[0-9]+ (warnings?|errors?)( and [0-9]+ errors?)? generated|^Suppressed [0-9]+ warnings|^Use -header-filter|^Error while processing' "$db/tidy.log" || true
[ $rc -eq 0 ] && echo "tidy: clean" || echo "tidy: findings above (status $rc)"
exit $rc
