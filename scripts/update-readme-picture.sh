#!/usr/bin/env bash
# Copies the picture of the virtual module and the panel side by side, which the ZIP package's
# test takes (ctest --preset windows -R package_zip), to docs/tavolin.png for the README.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
say_why_stopped
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
picture=$root/build/windows/tests/package/artifacts/tavolin.png
if [ ! -f "$picture" ]; then
    echo "no $picture: run the package_zip test first" >&2
    exit 1
fi
mkdir -p "$root/docs"
cp "$picture" "$root/docs/tavolin.png"
echo "docs/tavolin.png updated"
