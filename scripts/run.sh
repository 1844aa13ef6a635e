#!/usr/bin/env bash
# Installs what is needed, builds the Windows programs and runs them under Wine:
# the virtual module first, then (once it answers) the panel or the remote server; the module is
# stopped when that program ends. Only what this script started is stopped.
#   scripts/run.sh                        the panel
#   scripts/run.sh panel [ARGUMENTS...]   the panel with its arguments, e.g. /remote
#   scripts/run.sh remote [ARGUMENTS...]  TavolinRemote.exe in this terminal, e.g. --port 5025
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
say_why_stopped
on_exit_stop_started
cd "$TAVOLIN_ROOT"

program=${1:-panel}
[ $# -gt 0 ] && shift
case $program in
    panel) exe=Tavolin.exe ;;
    remote) exe=TavolinRemote.exe ;;
    *) echo "usage: scripts/run.sh [panel|remote] [ARGUMENTS...]" >&2; exit 2 ;;
esac

install_packages
cmake --preset windows
cmake --build --preset windows --target Tavolin TavolinRemote VirtualModule Ortelix module_link_drive
setup_wineprefix
[ -n "${DISPLAY:-}" ] || echo "DISPLAY is not set: the windows open on a virtual display nobody sees."
start_display

bin=$TAVOLIN_ROOT/build/windows/bin
export WINEPREFIX=$TAVOLIN_WINEPREFIX WINEDEBUG=-all
claim_wineprefix "$WINEPREFIX"
wine "$bin/VirtualModule.exe" {TAVOLIN_PREFIX_LOCK}>&- &
own_process $!
# The panel or the server comes once the module answers on its pipe.
if ! wine "$bin/module_link_drive.exe" --wait 60 {TAVOLIN_PREFIX_LOCK}>&-; then
    echo "The virtual module did not answer within 60 s." >&2
    exit 1
fi
if [ "$program" = remote ]; then
    # In the foreground of this terminal: Ctrl+C reaches the server (as CTRL_C_EVENT), which
    # closes its sockets and the module before it ends; then the module program is stopped.
    wine "$bin/$exe" "$@" {TAVOLIN_PREFIX_LOCK}>&- || true
    exit 0
fi
# The panel runs as a job of its own and the script waits for it, so that a signal to the script
# ends it at once and its cleanup stops the panel too.
wine "$bin/$exe" "$@" {TAVOLIN_PREFIX_LOCK}>&- &
own_process $!
wait $! || true
