#!/usr/bin/env bash
# Installs what is needed, builds the Windows programs and runs them under Wine:
# the virtual module first, then the panel; the module is stopped when the panel ends.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$TAVOLIN_ROOT"

install_packages
cmake --preset windows
cmake --build --preset windows
setup_wineprefix
start_display
trap stop_display EXIT

bin=$TAVOLIN_ROOT/build/windows/bin
export WINEPREFIX=$TAVOLIN_WINEPREFIX WINEDEBUG=-all
for exe in VirtualModule.exe Tavolin.exe; do
    [ -f "$bin/$exe" ] || { echo "$exe is not built yet"; exit 1; }
done
wine "$bin/VirtualModule.exe" &
module_pid=$!
sleep 2
wine "$bin/Tavolin.exe"
kill "$module_pid" 2>/dev/null || true
