#!/usr/bin/env bash
# Installs what is needed, builds the Windows programs and runs them under Wine:
# the virtual module first, then the panel; the module is stopped when the panel ends.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$TAVOLIN_ROOT"

install_packages
cmake --preset windows
cmake --build --preset windows --target Tavolin VirtualModule Ortelix
setup_wineprefix
[ -n "${DISPLAY:-}" ] || echo "DISPLAY is not set: the windows open on a virtual display nobody sees."
start_display
trap stop_display EXIT

bin=$TAVOLIN_ROOT/build/windows/bin
export WINEPREFIX=$TAVOLIN_WINEPREFIX WINEDEBUG=-all
wine "$bin/VirtualModule.exe" &
module_pid=$!
sleep 2   # the module answers well within this
wine "$bin/Tavolin.exe" || true
kill "$module_pid" 2>/dev/null || true
wait "$module_pid" 2>/dev/null || true
