#!/usr/bin/env bash
# Installs what is needed, builds the Windows programs and runs them under Wine:
# the virtual module first, then (once it answers) the panel; the module is stopped when the
# panel ends. Only what this script started is stopped.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
on_exit_stop_started
cd "$TAVOLIN_ROOT"

install_packages
cmake --preset windows
cmake --build --preset windows --target Tavolin VirtualModule Ortelix module_link_drive
setup_wineprefix
[ -n "${DISPLAY:-}" ] || echo "DISPLAY is not set: the windows open on a virtual display nobody sees."
start_display

bin=$TAVOLIN_ROOT/build/windows/bin
export WINEPREFIX=$TAVOLIN_WINEPREFIX WINEDEBUG=-all
claim_wineprefix "$WINEPREFIX"
wine "$bin/VirtualModule.exe" {TAVOLIN_PREFIX_LOCK}>&- &
own_process $!
# The panel comes once the module answers on its pipe.
if ! wine "$bin/module_link_drive.exe" --wait 60 {TAVOLIN_PREFIX_LOCK}>&-; then
    echo "The virtual module did not answer within 60 s." >&2
    exit 1
fi
# The panel runs as a job of its own and the script waits for it, so that a signal to the script
# ends it at once and its cleanup stops the panel too.
wine "$bin/Tavolin.exe" {TAVOLIN_PREFIX_LOCK}>&- &
own_process $!
wait $! || true
