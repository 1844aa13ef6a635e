#!/usr/bin/env bash
# Opt-in smoke run of the 32-bit programs (not part of scripts/test.sh: it is slow). These
# machines cannot execute 32-bit code natively; the wine32 tools run it through qemu. Set them up
# once per machine, as root:  bash ${TAVOLIN_WINE32_TOOLS}/setup.sh
# then run this script. It builds the windows-x86 and windows presets' programs, stages them in
# build/smoke-32bit and, in a Wine prefix of its own (build/wineprefix-32, made once), drives:
#   the 32-bit Tavolin.exe against a 32-bit recording Ortelix.dll with plain exports, and again
#   with only stdcall-decorated exports: connect, 1 kHz sine on channel 0, the exact calls, disconnect;
#   the 32-bit Tavolin.exe and Ortelix.dll against the 64-bit VirtualModule.exe.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$TAVOLIN_ROOT"

tools=${TAVOLIN_WINE32_TOOLS:-$TAVOLIN_ROOT/../shared/tools/wine32}
state=${WINE32_STATE:-/var/tmp/wine32}
prefix=${TAVOLIN_WINE32_PREFIX:-$TAVOLIN_ROOT/build/wineprefix-32}
stage=$TAVOLIN_ROOT/build/smoke-32bit
if [ ! -f "$state/lib/i386-linux-gnu/mmap_shim.so" ]; then
    echo "The wine32 tools are not set up on this machine: run 'bash $tools/setup.sh' as root once." >&2
    exit 2
fi
started=$(date +%s)

cmake --preset windows-x86
cmake --build --preset windows-x86
cmake --build build/windows-x86 --target panel_recorder panel_recorder_decorated -- -j2
scripts/check-win32-build.sh build/windows-x86/bin
cmake --preset windows
cmake --build build/windows --target Tavolin Ortelix VirtualModule smoke32_tests -- -j2

x86=build/windows-x86
rm -rf "$stage"
mkdir -p "$stage/plain" "$stage/decorated" "$stage/linked"
cp "$x86/bin/Tavolin.exe" "$x86/tests/panel/recorded/Ortelix.dll" "$stage/plain/"
cp "$x86/bin/Tavolin.exe" "$x86/tests/panel/binding-fixtures/decorated/Ortelix.dll" "$stage/decorated/"
cp "$x86/bin/Tavolin.exe" "$x86/bin/Ortelix.dll" "$stage/linked/"

# A 64-bit prefix whose 32-bit side works under qemu, then the project's fonts and desktop.
if [ ! -f "$prefix/.tavolin-wine32" ]; then
    rm -rf "$prefix"
    "$tools/make-prefix.sh" "$prefix" >/dev/null 2>&1
    touch "$prefix/.tavolin-wine32"
fi
scripts/wine-prefix.sh "$prefix" --desktop

export WINEPREFIX=$prefix WINEDEBUG=-all
# What run32.sh sets, so that the 32-bit programs this 64-bit driver starts run under qemu.
export WINELOADERNOEXEC=1 LD_PRELOAD="$state/\$LIB/mmap_shim.so"
export TAVOLIN_SMOKE32_DIR="Z:${stage//\//\\}"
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
