#!/usr/bin/env bash
# Runs a Windows program under Wine in the tests' prefix; ctest's emulator for the Windows build.
# Without a display it borrows a private Xvfb for the one run.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX=${TAVOLIN_TEST_WINEPREFIX:-$root/build/wineprefix-tests}
export WINEDEBUG=${WINEDEBUG:--all}
"$root/scripts/wine-prefix.sh" "$WINEPREFIX" --desktop
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" wine "$@"
fi
exec wine "$@"
