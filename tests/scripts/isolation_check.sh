#!/usr/bin/env bash
# Checks that the scripts stop only what they started:
#   1. a failed Xvfb leaves no pipe behind and start_display fails;
#   2. a script stopped by a signal still stops the Xvfb it started;
#   3. a program someone else runs in the tests' prefix (as run.sh does in its own) survives a
#      test run through wine-run.sh in the same prefix;
#   4. a test that leaves a module program serving the pipe leaves nothing once wine-run.sh ends;
#   5. wine-run.sh run without a display and stopped by TERM stops the display it borrowed.
# Usage: isolation_check.sh BIN_DIR   (the Windows programs' folder)
set -euo pipefail
bin=$(cd "${1:?usage: isolation_check.sh BIN_DIR}" && pwd)
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/common.sh"
run="$TAVOLIN_ROOT/scripts/wine-run.sh"
prefix=$TAVOLIN_TEST_WINEPREFIX
scratch=$(mktemp -d)
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

foreign=
cleanup() {
    if [ -n "$foreign" ]; then kill "$foreign" 2>/dev/null || true; wait "$foreign" 2>/dev/null || true; fi
    if pid=$(prefix_server_pid "$prefix"); then WINEPREFIX=$prefix wineserver -k 2>/dev/null || true; fi
    rm -rf "$scratch"
    stop_started
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP

# The pids of a process's descendants, printed one a line.
descendants() {
    local child
    for child in $(ps -o pid= --ppid "$1" 2>/dev/null); do
        echo "$child"
        descendants "$child"
    done
}

# Waits up to $2 seconds for the prefix's wineserver to be gone.
server_gone_within() {
    for _ in $(seq $(($2 * 10))); do
        prefix_server_pid "$1" >/dev/null || return 0
        sleep 0.1
    done
    return 1
}

# 1. Xvfb that fails at once.
mkdir -p "$scratch/fake" "$scratch/tmp"
printf '#!/bin/sh\nexit 1\n' >"$scratch/fake/Xvfb"
chmod +x "$scratch/fake/Xvfb"
if (set -e; unset DISPLAY; PATH="$scratch/fake:$PATH" TMPDIR="$scratch/tmp" start_display) >/dev/null 2>&1; then
    fail "start_display reported success with a failing Xvfb"
else
    pass "start_display fails with a failing Xvfb"
fi
if [ -z "$(ls -A "$scratch/tmp")" ]; then pass "nothing left in TMPDIR"; else fail "left behind: $(ls -A "$scratch/tmp")"; fi

# 2. A script killed while its display runs.
bash -c 'source "$1"; on_exit_stop_started; unset DISPLAY; start_display >/dev/null; echo "$TAVOLIN_XVFB_PID" >"$2"; sleep 60 & own_process $!; wait $!' \
    _ "$TAVOLIN_ROOT/scripts/common.sh" "$scratch/xvfb.pid" >/dev/null 2>&1 &
script=$!
for _ in $(seq 300); do [ -s "$scratch/xvfb.pid" ] && break; sleep 0.1; done
xvfb=$(cat "$scratch/xvfb.pid" 2>/dev/null || true)
kill -TERM "$script"
wait "$script" 2>/dev/null || true
sleep 0.5
if [ -n "$xvfb" ] && ! kill -0 "$xvfb" 2>/dev/null; then
    pass "a script stopped by TERM stopped its Xvfb"
else
    fail "Xvfb '$xvfb' outlived the script that started it"
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
fi

# The Wine checks need a display and a quiet prefix.
start_display >/dev/null
setup_test_wineprefix
if ! server_gone_within "$prefix" 20; then
    fail "the prefix's wineserver is busy; cannot check"
    exit 1
fi

# 3. A module program started outside wine-run.sh, as run.sh starts one, survives a test run.
# (It must be up before the test run starts: a server that someone else is starting at the moment
# a run claims the prefix looks like the run's own.)
WINEPREFIX=$prefix WINEDEBUG=-all wine "$bin/VirtualModule.exe" &
foreign=$!
WINEPREFIX=$prefix WINEDEBUG=-all wine "$bin/module_link_drive.exe" --wait 60 >/dev/null 2>&1 || true
if "$run" "$bin/module_link_drive.exe" --wait 60 >/dev/null 2>&1; then
    pass "a test run reached the module program running beside it"
else
    fail "the module program started outside did not answer"
fi
if kill -0 "$foreign" 2>/dev/null && "$run" "$bin/module_link_drive.exe" --wait 5 >/dev/null 2>&1; then
    pass "the module program started outside outlived the test run"
else
    fail "the test run ended a program it did not start"
fi
kill "$foreign" 2>/dev/null || true
wait "$foreign" 2>/dev/null || true
foreign=
WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
server_gone_within "$prefix" 20 || fail "the prefix's wineserver did not end"

# 4. A test that leaves a module program serving the pipe (start.exe returns at once).
"$run" start.exe /unix "$bin/VirtualModule.exe" >/dev/null 2>&1 || true
if server_gone_within "$prefix" 5; then
    pass "the run that left a module program running stopped its prefix's wineserver"
else
    fail "a wineserver still serves the prefix after the run"
fi
if "$run" "$bin/module_link_drive.exe" --wait 3 >/dev/null 2>&1; then
    fail "a module program from the earlier run still serves the pipe"
else
    pass "no module program serves the pipe for the next run"
fi

# 5. A run without a display, ended by TERM while its program (a module program) runs. Only the
# run itself may touch the prefix meanwhile: a Wine program on another display would start the
# prefix's desktop there.
(unset DISPLAY; exec "$run" "$bin/VirtualModule.exe") >/dev/null 2>&1 &
script=$!
borrowed= program=
for _ in $(seq 600); do
    for pid in $(descendants "$script"); do
        [ "$(ps -o comm= -p "$pid" 2>/dev/null)" = Xvfb ] && borrowed=$pid
        { tr '\0' ' ' <"/proc/$pid/cmdline"; } 2>/dev/null | grep -q 'VirtualModule\.exe' && program=$pid
    done
    [ -n "$borrowed" ] && [ -n "$program" ] && break
    sleep 0.1
done
sleep 2
if [ -n "$borrowed" ] && [ -n "$program" ] && kill -0 "$program" 2>/dev/null; then
    pass "a run without a display borrowed one (Xvfb $borrowed) for its program"
else
    fail "no running program on a display of the run's own (Xvfb '$borrowed', program '$program')"
fi
kill -TERM "$script"
for _ in $(seq 200); do kill -0 "$script" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$script" 2>/dev/null; then
    fail "wine-run.sh did not end within 20 s of TERM"
    kill -KILL "$script" 2>/dev/null || true
fi
wait "$script" 2>/dev/null || true
left=
if [ -n "$borrowed" ] && kill -0 "$borrowed" 2>/dev/null; then left=" $borrowed"; fi
if [ -z "$left" ]; then
    pass "a run stopped by TERM stopped the display it borrowed"
else
    fail "Xvfb$left outlived the run that borrowed it"
    kill $left 2>/dev/null || true
fi
if [ -n "$program" ] && kill -0 "$program" 2>/dev/null; then
    fail "the program outlived the run stopped by TERM"
else
    pass "a run stopped by TERM ended its program"
fi
if server_gone_within "$prefix" 5; then
    pass "a run stopped by TERM stopped its prefix's wineserver"
else
    fail "a wineserver still serves the prefix after a run stopped by TERM"
fi

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "all isolation checks passed"
