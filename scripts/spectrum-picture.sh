#!/usr/bin/env bash
# Makes docs/spectrum.png: VirtualModule.exe records 4 s of a 7 kHz square on channel 0 (as the
# panel asks for it) with --audio off, and docs/spectrum.py draws its spectrum. Run by hand after
# a windows build; needs python3-matplotlib.
#   scripts/spectrum-picture.sh [BUILD_DIR]
# Uses its own Wine prefix (build/wineprefix-spectrum) and Xvfb, and stops both when done.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
say_why_stopped
bin=$(cd "${1:-$TAVOLIN_ROOT/build/windows}/bin" && pwd)
export WINEPREFIX=$TAVOLIN_ROOT/build/wineprefix-spectrum WINEDEBUG=-all
work=$(mktemp -d)
trap 'wineserver -k 2>/dev/null || true; stop_started; rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP
"$TAVOLIN_ROOT/scripts/wine-prefix.sh" "$WINEPREFIX" --desktop >/dev/null
unset DISPLAY
start_display >/dev/null
cd "$bin"
wine VirtualModule.exe --audio off --record "Z:${work//\//\\}\\square.wav" >/dev/null 2>&1 &
if ! wine module_link_drive.exe --wait 30 >/dev/null 2>&1; then
    echo "spectrum-picture.sh: the virtual module did not answer within 30 s" >&2
    exit 1
fi
wine module_link_drive.exe 0:1:7000 | tr -d '\r'
sleep 4
wineserver -k       # the recording is valid up to its last update, four times a second
/usr/bin/python3 "$TAVOLIN_ROOT/docs/spectrum.py" "$work/square.wav" "$TAVOLIN_ROOT/docs/spectrum.png"
echo "made docs/spectrum.png"
