#!/usr/bin/env bash
# Makes docs/sweep.png: VirtualModule.exe records, with --audio off, channel 1 of TavolinRemote.exe
# sweeping 100 Hz to 10 kHz in 1 s, logarithmically, and docs/sweep.py draws its spectrogram. Run
# by hand after a windows build; needs python3-matplotlib.
#   scripts/sweep-picture.sh [BUILD_DIR]
# Uses its own Wine prefix (build/wineprefix-spectrum) and Xvfb, and stops both when done.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
say_why_stopped
source "$TAVOLIN_ROOT/scripts/recording-module.sh"
start_recording_module "${1:-$TAVOLIN_ROOT/build/windows}" sweep.wav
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
