#!/usr/bin/env bash
# Usage: with-display.sh COMMAND [ARGS...]. Runs COMMAND on a virtual display of its own (Xvfb),
# whatever DISPLAY says, and stops that display when COMMAND ends or this script is stopped.
# Exits with COMMAND's status. Tests that take pictures of the screen run beside others this way.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
on_exit_stop_started
unset DISPLAY
start_display >/dev/null
set -m   # the command is a job of its own, so that INT reaches it
"$@" &
command=$!
trap 'kill -INT "$command" 2>/dev/null || true' INT
trap 'kill -TERM "$command" 2>/dev/null || true' TERM HUP
status=0
while :; do
    if wait "$command"; then status=0; else status=$?; fi
    kill -0 "$command" 2>/dev/null || break   # a signal ended the wait, not the command
done
exit "$status"
