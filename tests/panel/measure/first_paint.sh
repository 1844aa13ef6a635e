#!/usr/bin/env bash
# Usage: first_paint.sh [BUILD_DIR] [RUNS]
# Times Tavolin.exe from launch to its first painted panel under Wine, against the plainest
# dialog program and against the same program showing the panel's template, and prints the
# medians and ratios. BUILD_DIR is a Windows build (default build/windows); RUNS defaults to 20.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
build=$(realpath "${1:-$root/build/windows}")
runs=${2:-20}
windows_path() { printf 'Z:%s' "$(realpath "$1" | tr / '\\')"; }
exec "$root/scripts/wine-run.sh" "$build/tests/panel/measure/first_paint.exe" "$runs" \
    "$(windows_path "$build/bin/Tavolin.exe")" \
    "$(windows_path "$build/tests/panel/bare/bare_panel_dialog.exe")" \
    "$(windows_path "$build/tests/panel/bare/bare_dialog.exe")"
