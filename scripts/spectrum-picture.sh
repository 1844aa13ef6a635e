#!/usr/bin/env bash
# Makes docs/spectrum.png: VirtualModule.exe records 4 s of a 7 kHz square on channel 0 (as the
# panel asks for it) with --audio off, and docs/spectrum.py draws its spectrum. Run by hand after
# a windows build; needs python3-matplotlib (not among the test command's packages).
#   scripts/spectrum-picture.sh [BUILD_DIR]
# Uses its own Wine prefix (build/wineprefix-spectrum) and Xvfb, and stops both when done.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin=$(cd "${1:-$root/build/windows}/bin" && pwd)
export WINEPREFIX=$root/build/wineprefix-spectrum WINEDEBUG=-all
work=$(mktemp -d)
xpid=
cleanup() {
    wineserver -k 2>/dev/null || true
    [ -n "$xpid" ] && kill "$xpid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
"$root/scripts/wine-prefix.sh" "$WINEPREFIX" --desktop >/dev/null 2>&1
display=:$((200 + RANDOM % 500))
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xpid=$!
export DISPLAY=$display
cd "$bin"
wine VirtualModule.exe --audio off --record "Z:${work//\//\\}\\square.wav" >/dev/null 2>&1 &
wine module_link_drive.exe --wait 30 >/dev/null 2>&1
wine module_link_drive.exe 0:1:7000 | tr -d '\r'
sleep 4
wineserver -k       # the recording is valid up to its last update, twice a second
/usr/bin/python3 "$root/docs/spectrum.py" "$work/square.wav" "$root/docs/spectrum.png"
echo "made docs/spectrum.png"
