#!/usr/bin/env bash
# Usage: run_at_dpi.sh DPI PROGRAM [ARGS...]
# Runs a Windows test program in a Wine prefix of its own whose screen has DPI dots per inch
# (the LogPixels registry value), made once under the build folder: a copy of the pristine prefix
# that the package tests copy too (see tests/package/run_fresh_prefix.sh), since making a new
# prefix takes minutes here.
# Without a display it borrows a private Xvfb.
set -euo pipefail
dpi=${1:?usage: run_at_dpi.sh DPI PROGRAM [ARGS...]}
shift
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" bash "${BASH_SOURCE[0]}" "$dpi" "$@"
fi
export WINEPREFIX=$root/build/wineprefix-dpi$dpi WINEDEBUG=-all
if [ ! -f "$WINEPREFIX/.tavolin-dpi" ]; then
    pristine=$root/build/wineprefix-pristine
    WINEPREFIX=$pristine "$root/scripts/wine-prefix.sh" "$pristine" --desktop
    WINEPREFIX=$pristine wineserver -w
    rm -rf "$WINEPREFIX"
    cp -a "$pristine" "$WINEPREFIX"
    hex=$(printf '%08x' "$dpi")
    reg=$(mktemp --suffix=.reg)
    printf 'REGEDIT4\n\n[HKEY_CURRENT_USER\\Control Panel\\Desktop]\n"LogPixels"=dword:%s\n\n[HKEY_CURRENT_CONFIG\\Software\\Fonts]\n"LogPixels"=dword:%s\n' "$hex" "$hex" >"$reg"
    wine regedit /S "$reg" >/dev/null 2>&1
    wineserver -w
    rm -f "$reg"
    touch "$WINEPREFIX/.tavolin-dpi"
fi
export TAVOLIN_EXPECTED_DPI=$dpi
exec wine "$@"
