#!/usr/bin/env bash
# Usage: with-display.sh COMMAND [ARGS...]. Runs COMMAND on a virtual display of its own (Xvfb),
# whatever DISPLAY says, and stops that display when COMMAND ends or this script is stopped.
# Exits with COMMAND's status. Tests that take pictures of the screen run beside others this way.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
on_exit_stop_started
unset DISPLAY
start_display >/dev/null
status=0
run_as_job "$@" || status=$?
exit "$status"
