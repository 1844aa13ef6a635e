#!/usr/bin/env bash
# Runs a Windows program under Wine in the tests' prefix; ctest's emulator for the Windows build.
# Without a display it borrows a private Xvfb for the one run. When the run started the prefix's
# wineserver and no other run shares the prefix, the server is stopped afterwards, so whatever
# the program left running (a module program serving the pipe, say) does not meet the next run.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
# A display borrowed for this run is stopped with the rest when the script ends, however it ends.
enter_test_wineprefix
status=0
run_as_job wine "$@" || status=$?
exit "$status"
