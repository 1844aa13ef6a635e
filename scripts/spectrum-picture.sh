#!/usr/bin/env bash
# Makes docs/spectrum.png: VirtualModule.exe records 4 s of a 7 kHz square on channel 0 (as the
# panel asks for it) with --audio off, and docs/spectrum.py draws its spectrum. Run by hand after
# a windows build; needs python3-matplotlib.
#   scripts/spectrum-picture.sh [BUILD_DIR]
# Uses its own Wine prefix (build/wineprefix-spectrum) and Xvfb, and stops both when done.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
say_why_stopped
source "$TAVOLIN_ROOT/scripts/recording-module.sh"
start_recording_module "${1:-$TAVOLIN_ROOT/build/windows}" square.wav
wine module_link_drive.exe 0:1:7000 | tr -d '\r'
sleep 4
wineserver -k       # the recording is valid up to its last update, four times a second
/usr/bin/python3 "$TAVOLIN_ROOT/docs/spectrum.py" "$work/square.wav" "$TAVOLIN_ROOT/docs/spectrum.png"
echo "made docs/spectrum.png"
