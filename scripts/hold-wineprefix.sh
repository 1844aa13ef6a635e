#!/usr/bin/env bash
# Keeps the tests' Wine prefix (TAVOLIN_TEST_WINEPREFIX) up until this script's standard input
# closes. A suite that runs many Windows programs one after another holds it, so that each
# finds the prefix's wineserver and services running (a quarter of a second) instead of starting
# them anew (about three seconds). The prefix is claimed as wine-run.sh claims it: when this
# script started the server and no other run shares the prefix at the end, the server, and
# whatever is left running in the prefix, is stopped. Prints "held" once the prefix is up.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
say_why_stopped
enter_test_wineprefix
if ! prefix_server_pid "$WINEPREFIX" >/dev/null; then
    wineserver --persistent </dev/null >/dev/null 2>&1
fi
# The prefix's services start with the first program and inherit its standard streams; started
# here they hold none of a later program's pipes open.
wine cmd /c exit </dev/null >/dev/null 2>&1
echo held
cat >/dev/null
