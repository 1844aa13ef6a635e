#!/usr/bin/env bash
# Opt-in smoke run of the 32-bit programs (not part of scripts/test.sh: it is slow where the
# kernel refuses 32-bit code and it runs through qemu). Set up Wine's 32-bit side once per
# machine, as root:  bash scripts/wine32/setup.sh
# then run this script. It builds the windows-x86 and windows presets' programs, stages them in
# build/smoke-32bit and, in a Wine prefix of its own (build/wineprefix-32, made once), drives:
#   the 32-bit Tavolin.exe against a 32-bit recording Ortelix.dll with plain exports, and again
#   with only stdcall-decorated exports: connect, 1 kHz sine on channel 0, the exact calls, disconnect;
#   the 32-bit Tavolin.exe and Ortelix.dll against the 64-bit VirtualModule.exe, and (on the
#   native route only) against the 32-bit one, three sessions each.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
say_why_stopped
cd "$TAVOLIN_ROOT"

prefix=${TAVOLIN_WINE32_PREFIX:-$TAVOLIN_ROOT/build/wineprefix-32}
stage=$TAVOLIN_ROOT/build/smoke-32bit
source scripts/wine32/route.sh || exit 2
started=$(date +%s)

cmake --preset windows-x86
cmake --build --preset windows-x86
cmake --build build/windows-x86 --target panel_recorder panel_recorder_decorated -- -j2
scripts/check-win32-build.sh build/windows-x86/bin
cmake --preset windows
cmake --build build/windows --target Tavolin Ortelix VirtualModule smoke32_tests -- -j2

x86=build/windows-x86
rm -rf "$stage"
mkdir -p "$stage/plain" "$stage/decorated" "$stage/linked" "$stage/module"
cp "$x86/bin/Tavolin.exe" "$x86/tests/panel/recorded/Ortelix.dll" "$stage/plain/"
cp "$x86/bin/Tavolin.exe" "$x86/tests/panel/binding-fixtures/decorated/Ortelix.dll" "$stage/decorated/"
cp "$x86/bin/Tavolin.exe" "$x86/bin/Ortelix.dll" "$stage/linked/"
cp "$x86/bin/VirtualModule.exe" "$stage/module/"

# A 64-bit prefix whose 32-bit side works, then the project's fonts and desktop.
if [ ! -f "$prefix/.tavolin-wine32" ]; then
    rm -rf "$prefix"
    scripts/wine32/make-prefix.sh "$prefix" >/dev/null 2>&1
    touch "$prefix/.tavolin-wine32"
fi
scripts/wine-prefix.sh "$prefix" --desktop

export WINEPREFIX=$prefix WINEDEBUG=-all
wine32_environment   # so that the 32-bit programs this 64-bit driver starts run
export TAVOLIN_SMOKE32_DIR="Z:${stage//\//\\}" TAVOLIN_SMOKE32_ROUTE=$WINE32_ROUTE
unset DISPLAY
start_display
cleanup() {
    WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
    kill "$TAVOLIN_XVFB_PID" 2>/dev/null || true
}
trap cleanup EXIT

status=0
wine build/windows/tests/panel/smoke32_tests.exe --gtest_color=no 2> >(grep -v -e '^qemu: uncaught target signal' -e 'stack smashing' -e 'ERROR: ld.so' >&2) || status=$?
echo "32-bit smoke run: $([ $status -eq 0 ] && echo passed || echo FAILED) in $(( $(date +%s) - started )) s"
exit $status
