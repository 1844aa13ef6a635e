#!/usr/bin/env bash
# Makes docs/sweep.png: VirtualModule.exe records, with --audio off, channel 1 of TavolinRemote.exe
# sweeping 100 Hz to 10 kHz in 1 s, logarithmically, and docs/sweep.py draws its spectrogram. Run
# by hand after a windows build; needs python3-matplotlib.
#   scripts/sweep-picture.sh [BUILD_DIR]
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
wine VirtualModule.exe --audio off --record "Z:${work//\//\\}\\sweep.wav" >/dev/null 2>&1 &
if ! wine module_link_drive.exe --wait 30 >/dev/null 2>&1; then
    echo "sweep-picture.sh: the virtual module did not answer within 30 s" >&2
    exit 1
fi
# The server on a free port; its start line tells which.
wine TavolinRemote.exe --port 0 --vxi11 off --http off >"$work/server.txt" 2>&1 &
port=
for _ in $(seq 300); do
    port=$(sed -n 's/^TavolinRemote listening on 127\.0\.0\.1:\([0-9]*\),.*/\1/p' "$work/server.txt")
    [ -n "$port" ] && break
    sleep 0.1
done
if [ -z "$port" ]; then
    echo "sweep-picture.sh: TavolinRemote.exe did not start: $(cat "$work/server.txt")" >&2
    exit 1
fi
exec 3<>"/dev/tcp/127.0.0.1/$port"
printf 'FREQ:STAR 100;STOP 10000;:SWE:TIME 1;SPAC LOG;STAT ON;:OUTP ON;:SYST:ERR?\n' >&3
read -r -t 10 answer <&3
echo "sweeping: ${answer%$'\r'}"
sleep 3.5
wineserver -k       # the recording is valid up to its last update, four times a second
/usr/bin/python3 "$TAVOLIN_ROOT/docs/sweep.py" "$work/sweep.wav" "$TAVOLIN_ROOT/docs/sweep.png"
echo "made docs/sweep.png"
