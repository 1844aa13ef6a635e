#!/usr/bin/env bash
# A private PulseAudio server for the sound tests, reachable only through the runtime folder
# given: two null sinks (48 kHz stereo float) whose monitors the tests record, "cap" (the
# default) and "ref" (for a program compared with the one playing into "cap").
#   scripts/pulse-server.sh start DIR    starts it with XDG_RUNTIME_DIR=DIR, prints its pid
#   scripts/pulse-server.sh stop DIR     stops the server that start left in DIR, and nothing else
# Programs that should play into it need XDG_RUNTIME_DIR=DIR in their environment.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
say_why_stopped
action=${1:?usage: pulse-server.sh start|stop DIR}
dir=${2:?usage: pulse-server.sh start|stop DIR}
pidfile=$dir/pulse/pid

# The pid in DIR when a pulseaudio process of that pid still runs with that runtime folder.
own_pid() {
    local pid
    pid=$(cat "$pidfile" 2>/dev/null) || return 1
    [ -n "$pid" ] && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = pulseaudio ] || return 1
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "XDG_RUNTIME_DIR=$dir" || return 1
    echo "$pid"
}

case $action in
start)
    mkdir -p "$dir"
    chmod 700 "$dir"
    if own_pid >/dev/null; then
        echo "a server already runs in $dir" >&2
        exit 1
    fi
    # No configuration of the machine's own (default.pa, client.conf) takes part.
    env -i PATH="$PATH" HOME="$dir" XDG_RUNTIME_DIR="$dir" XDG_CONFIG_HOME="$dir/config" \
        pulseaudio -n --daemonize=yes --exit-idle-time=-1 --disallow-exit --use-pid-file=yes \
        --log-target=file:"$dir/pulse.log" \
        -L "module-native-protocol-unix auth-anonymous=1" \
        -L "module-null-sink sink_name=cap rate=48000 channels=2 format=float32le" \
        -L "module-null-sink sink_name=ref rate=48000 channels=2 format=float32le" 2>/dev/null
    for _ in $(seq 50); do
        if pid=$(own_pid) && [ -S "$dir/pulse/native" ]; then
            echo "$pid"
            exit 0
        fi
        sleep 0.1
    done
    echo "the audio server did not start (see $dir/pulse.log)" >&2
    exit 1
    ;;
stop)
    pid=$(own_pid) || exit 0
    kill "$pid"
    for _ in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || exit 0
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    ;;
*)
    echo "usage: pulse-server.sh start|stop DIR" >&2
    exit 2
    ;;
esac
