#!/bin/bash
# Formats the C++ sources git tracks (.cpp, .h) with the repository's .clang-format, in place; with
# --check it changes nothing, lists the files that would change and exits 1 if there are any.
# Usage: scripts/format.sh [--check]
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
CLANG_FORMAT=${CLANG_FORMAT:-clang-format-14}

check=0
case "${1:-}" in
    "") ;;
    --check) check=1 ;;
    *) echo "usage: $0 [--check]" >&2; exit 2 ;;
esac
if ! command -v "$CLANG_FORMAT" >/dev/null; then
    echo "format.sh: $CLANG_FORMAT not found (Debian: apt-get install clang-format-14)" >&2
    exit 2
fi

cd "$ROOT"
mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.h')
if [ "$check" = 0 ]; then
    printf '%s\0' "${files[@]}" | xargs -0 -r "$CLANG_FORMAT" -i
    exit 0
fi
# clang-format's dry run names each file it would change ("FILE:LINE:COL: error: ..."); it
# exits non-zero for those, so a failure with no such line is the tool's own.
report=$(mktemp)
trap 'rm -f "$report"' EXIT
status=0
printf '%s\0' "${files[@]}" | xargs -0 -r -n 40 -P "$(nproc)" "$CLANG_FORMAT" --dry-run --Werror >"$report" 2>&1 ||
    status=$?
mapfile -t unformatted < <(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: .*/\1/p' "$report" | sort -u)
if [ "$status" -ne 0 ] && [ ${#unformatted[@]} -eq 0 ]; then
    echo "format.sh: $CLANG_FORMAT failed:" >&2
    cat "$report" >&2
    exit 2
fi
if [ ${#unformatted[@]} -gt 0 ]; then
    echo "format.sh: ${#unformatted[@]} file(s) not formatted as .clang-format says (run scripts/format.sh):" >&2
    printf '  %s\n' "${unformatted[@]}" >&2
    exit 1
fi
