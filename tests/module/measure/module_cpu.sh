#!/usr/bin/env bash
# CPU used by VirtualModule.exe, by its speaker (the copy of it that holds the output device, while
# it does) and by its prefix's wineserver, read from /proc over 10 s windows:
# first with both channels stopped and no client (RUNS windows), then while both channels animate
# (1 kHz sine on channel 0, 250 Hz square on channel 1; RUNS windows). RUNS defaults to 2. Not a test.
#   tests/module/measure/module_cpu.sh BUILD_DIR [DPI]
# Uses its own Wine prefix (build/wineprefix-measure, or -dpiN with a DPI) and its own Xvfb, and
# stops both when done. With SHOT=file.png it also leaves a screenshot of the window. With
# THREADS=1 each window also lists the module's threads: CPU and voluntary wake-ups a second.
# With VISITORS=N, a third measurement while N clients take turns at the module (audio_drive.exe:
# each opens it, sets channel 1 to a square, closes it, sleeps 1-2 ms, again and again); their
# counts of changes and refused opens follow. MODULE_ARGS are given to VirtualModule.exe (e.g.
# "--audio off"). With PULSE=1 the program plays into a private audio server
# (scripts/pulse-server.sh, stopped when done) through Wine's pulse driver; without it no audio
# server is reachable, so only the counters' stream is rendered.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
bin=$(cd "${1:?usage: module_cpu.sh BUILD_DIR [DPI]}/bin" && pwd)
dpi=${2:-}
export WINEPREFIX=$root/build/wineprefix-measure${dpi:+-dpi$dpi} WINEDEBUG=-all
xpid=
pulse_dir=
cleanup() {
    wineserver -k 2>/dev/null || true
    [ -n "$xpid" ] && kill "$xpid" 2>/dev/null || true
    if [ -n "$pulse_dir" ]; then
        "$root/scripts/pulse-server.sh" stop "$pulse_dir"
        rm -rf "$pulse_dir"
    fi
}
trap cleanup EXIT
"$root/scripts/wine-prefix.sh" "$WINEPREFIX" --desktop >/dev/null 2>&1
if [ -n "$dpi" ]; then
    # A desktop large enough for the window at that scale.
    wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1600x1200 /f >/dev/null 2>&1
    wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
    wineserver -w
fi
if [ "${PULSE:-}" = 1 ]; then
    pulse_dir=$(mktemp -d)
    "$root/scripts/pulse-server.sh" start "$pulse_dir" >/dev/null
    export XDG_RUNTIME_DIR=$pulse_dir
    wine reg add 'HKCU\Software\Wine\Drivers' /v Audio /d pulse /f >/dev/null 2>&1
else
    export PULSE_SERVER=unix:/nonexistent   # no server, and none spawned
fi
wineserver -w
display=:$((200 + RANDOM % 500))
Xvfb "$display" -screen 0 1700x1300x24 -nolisten tcp >/dev/null 2>&1 &
xpid=$!
export DISPLAY=$display
for _ in $(seq 100); do
    xdpyinfo >/dev/null 2>&1 && break
    sleep 0.1
done
cd "$bin"
# shellcheck disable=SC2086
wine VirtualModule.exe ${MODULE_ARGS:-} >/dev/null 2>&1 &
wine module_link_drive.exe --wait 30 >/dev/null 2>&1
# The first process of this prefix whose command line matches $1 and, with $2, not $2.
in_prefix() {
    local p
    for p in $(pgrep -f "$1" || true); do
        if [ -n "${2:-}" ] && tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null | grep -q -- "$2"; then continue; fi
        if grep -qz "^WINEPREFIX=$WINEPREFIX\$" "/proc/$p/environ" 2>/dev/null; then echo "$p"; return; fi
    done
}
# The module, and the copy of it that holds the device (while it does; 0 for none).
pid=$(in_prefix 'VirtualModule.exe' '--speaker')
speaker_pid() { local p; p=$(in_prefix 'VirtualModule.exe --speaker'); echo "${p:-0}"; }
server=$(in_prefix '^wineserver|/wineserver')
[ -n "$pid" ] || { echo "VirtualModule.exe not found" >&2; exit 1; }
[ -n "$server" ] || { echo "the prefix's wineserver not found" >&2; exit 1; }
ticks=$(getconf CLK_TCK)
cpu() { if [ "$1" = 0 ]; then echo 0; else awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0; fi; }
# One line a thread: tid, CPU ticks, voluntary context switches.
threads() {
    local task
    for task in /proc/"$pid"/task/*; do
        echo "${task##*/} $(awk '{print $14 + $15}' "$task/stat" 2>/dev/null || echo 0)" \
             "$(awk '/^voluntary_ctxt_switches/ {print $2}' "$task/status" 2>/dev/null || echo 0)"
    done
}
thread_usage() {
    local seconds=$3
    join <(sort "$1") <(sort "$2") | awk -v s="$seconds" -v t="$ticks" \
        '{printf "  thread %s: %.2f %% of a core, %.0f wake-ups/s\n", $1, ($4 - $2) * 100 / t / s, ($5 - $3) / s}' |
        sort -t: -k2 -rn
}
measure() {
    local run a b c d e f speaker t0 t1 before after
    before=$(mktemp) after=$(mktemp)
    for run in $(seq "${RUNS:-2}"); do
        [ "${THREADS:-}" = 1 ] && threads >"$before"
        speaker=$(speaker_pid)
        a=$(cpu "$pid"); c=$(cpu "$server"); e=$(cpu "$speaker"); t0=$(date +%s.%N)
        sleep 10
        b=$(cpu "$pid"); d=$(cpu "$server"); f=$(cpu "$speaker"); t1=$(date +%s.%N)
        [ "${THREADS:-}" = 1 ] && threads >"$after"
        echo "$1, run $run: module $(echo "scale=2; ($b - $a) * 100 / $ticks / ($t1 - $t0)" | bc) %," \
             "speaker $(echo "scale=2; ($f - $e) * 100 / $ticks / ($t1 - $t0)" | bc) %," \
             "wineserver $(echo "scale=2; ($d - $c) * 100 / $ticks / ($t1 - $t0)" | bc) % of a core"
        [ "${THREADS:-}" = 1 ] && thread_usage "$before" "$after" "$(echo "$t1 - $t0" | bc)"
    done
    rm -f "$before" "$after"
}
sleep 3
measure "stopped, no client"
wine module_link_drive.exe 0:4:1000 1:1:250 | tr -d '\r'
sleep 3
measure "both playing"
if [ "${VISITORS:-0}" -gt 0 ]; then
    seconds=$((${RUNS:-2} * 10 + 4))
    visits=$(mktemp -d)
    clients=()
    for i in $(seq "$VISITORS"); do
        echo "visit $seconds $((250 * i))" | wine audio_drive.exe >"$visits/$i" 2>/dev/null &
        clients+=($!)
    done
    sleep 2
    measure "both playing, $VISITORS clients taking turns"
    wait "${clients[@]}"
    echo "clients (changes, refused opens, failed calls in ${seconds} s):" $(tr -d '\r' <<<"$(cat "$visits"/*)")
    rm -rf "$visits"
fi
[ -n "${SHOT:-}" ] && import -display "$display" -window root "$SHOT"
exit 0
