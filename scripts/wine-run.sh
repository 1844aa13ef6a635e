#!/usr/bin/env bash
# Runs a Windows program under Wine in the tests' prefix; ctest's emulator for the Windows build.
# Without a display it borrows a private Xvfb for the one run. When the run started the prefix's
# wineserver and no other run shares the prefix, the server is stopped afterwards, so whatever
# the program left running (a module program serving the pipe, say) does not meet the next run.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
export WINEPREFIX=$TAVOLIN_TEST_WINEPREFIX
export WINEDEBUG=${WINEDEBUG:--all}
on_exit_stop_started
setup_test_wineprefix
# A display borrowed for this run is stopped with the rest when the script ends, however it ends.
start_display >/dev/null
claim_wineprefix "$WINEPREFIX"
# The program runs as a job of its own, so that Ctrl+C (SIGINT, which Wine hands to a console
# program as CTRL_C_EVENT) and SIGTERM sent to this script reach it; the script waits for it to
# end before it cleans up.
set -m
wine "$@" {TAVOLIN_PREFIX_LOCK}>&- &
program=$!
trap 'kill -INT "$program" 2>/dev/null || true' INT
trap 'kill -TERM "$program" 2>/dev/null || true' TERM HUP
status=0
while :; do
    if wait "$program"; then status=0; else status=$?; fi
    kill -0 "$program" 2>/dev/null || break   # a signal ended the wait, not the program
done
exit "$status"
