#!/usr/bin/env bash
# Checks the 32-bit Windows programs without running them: each is an i386 image, imports no
# Ortelix.dll and no DLL beyond Windows' own, and our Ortelix.dll exports exactly the nine plain
# names of device/ortx.h. Usage: check-win32-build.sh [folder of the programs]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
say_why_stopped
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin=${1:-$root/build/windows-x86/bin}
objdump=${OBJDUMP:-i686-w64-mingw32-objdump}

# The system DLLs the programs may use: every Windows since 7 has them (msvcrt.dll is the
# system's C runtime; ole32.dll, winmm.dll and shell32.dll give the module program its sound
# device and its command line; ws2_32.dll and mswsock.dll the remote service and its web page).
# A new one is added here deliberately.
allowed="advapi32.dll comctl32.dll gdi32.dll kernel32.dll msvcrt.dll mswsock.dll ole32.dll shell32.dll user32.dll winmm.dll ws2_32.dll"
exports="ORTX_Close ORTX_DASetCycle ORTX_DASetParm ORTX_DAStart ORTX_DAStop ORTX_Initialize ORTX_Open ORTX_PortBWrite ORTX_PortWrite8"

failed=0
fail() { echo "FAIL: $*"; failed=1; }

for name in Tavolin.exe TavolinRemote.exe VirtualModule.exe Ortelix.dll; do
    file=$bin/$name
    if [ ! -f "$file" ]; then fail "$file is missing"; continue; fi
    headers=$("$objdump" -p "$file") || { fail "$name cannot be read"; continue; }
    grep -q 'file format pei-i386$' <<<"$headers" || fail "$name is not an i386 image: $(grep -m1 'file format' <<<"$headers")"
    while read -r dll; do
        lower=${dll,,}
        if [ "$lower" = ortelix.dll ]; then
            fail "$name imports Ortelix.dll"
        elif ! grep -qw -- "$lower" <<<"$allowed"; then
            fail "$name imports $dll, which is not in the list of system DLLs it may use ($allowed)"
        fi
    done < <(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers")
done

if [ -f "$bin/Ortelix.dll" ]; then
    found=$("$objdump" -p "$bin/Ortelix.dll" |
        sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/s/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p' | sort | tr '\n' ' ')
    [ "${found% }" = "$exports" ] || fail "Ortelix.dll exports [${found% }], not the nine plain names [$exports]"
fi

if [ $failed -ne 0 ]; then exit 1; fi
echo "32-bit build checked: i386 images, Windows' own DLLs only, Ortelix.dll exports the nine plain names"
