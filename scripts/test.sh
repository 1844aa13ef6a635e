#!/usr/bin/env bash
# Installs what is needed, builds both configurations and runs every test:
# natively with sanitizers, the fuzz targets for a bounded time, and the Windows build under
# Wine on a virtual display. Independent tests run side by side (the presets' job counts).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
say_why_stopped
on_exit_stop_started
cd "$TAVOLIN_ROOT"

install_packages
SECONDS=0
# Says how far the run has come, with the time since the packages were in place.
reached() {
    printf 'test.sh: %s (%d:%02d)\n' "$1" $((SECONDS / 60)) $((SECONDS % 60))
}

# The tests' Wine prefix needs no build: it is made meanwhile (its output is silent).
setup_test_wineprefix &
prefix_job=$!
own_process "$prefix_job"

# The 32-bit programs (built and checked statically; they run only in scripts/smoke-32bit.sh) and
# the fuzz targets are built meanwhile at idle priority, on whatever CPU the other builds and the
# Windows tests leave unused; their output goes to build/idle-builds.log.
exec {terminal}>&1
build_at_idle_priority() {
    cmake --preset windows-x86
    cmake --build --preset windows-x86
    scripts/check-win32-build.sh build/windows-x86/bin
    cmake --build --preset windows-x86 --target package
    reached "32-bit programs built" >&"$terminal"
    cmake --preset fuzz
    cmake --build --preset fuzz
    reached "fuzz targets built" >&"$terminal"
}
mkdir -p build
set -m   # its own process group, so that stopping it stops the compilers too
chrt --idle 0 bash -c "$(declare -f reached build_at_idle_priority); set -euo pipefail; SECONDS=$SECONDS terminal=$terminal; build_at_idle_priority" \
    >build/idle-builds.log 2>&1 &
idle_job=$!
set +m
own_process_group "$idle_job"

cmake --preset native
cmake --build --preset native
ctest --preset native
reached "native tests passed"

cmake --preset windows
cmake --build --preset windows
cmake --build --preset windows --target package   # the ZIP and the installer, tested below
reached "64-bit programs and tests built"
prefix_status=0
wait "$prefix_job" || prefix_status=$?
TAVOLIN_OWN_PIDS=${TAVOLIN_OWN_PIDS/ $prefix_job/}   # ended: its number is no longer ours
if [ "$prefix_status" -ne 0 ]; then
    echo "making the tests' Wine prefix failed" >&2
    exit 1
fi
unset DISPLAY   # tests always get a private virtual display, never the user's screen
start_display
# The sound suite compares the module with a plain player under a load it makes itself: it runs
# last, alone, once the idle builds and the fuzz targets are done.
ctest --preset windows --label-exclude sound
reached "Windows tests but the sound suite passed"

# What is left of the idle builds takes the CPU at normal priority now (children that make
# starts later inherit it from make).
for _ in 1 2; do
    for pid in $(pgrep -g "$idle_job" || true); do
        chrt --other -p 0 "$pid" 2>/dev/null || true
    done
done
idle_status=0
wait "$idle_job" || idle_status=$?
TAVOLIN_OWN_GROUPS=${TAVOLIN_OWN_GROUPS/ $idle_job/}
if [ "$idle_status" -ne 0 ]; then
    cat build/idle-builds.log >&2
    echo "the 32-bit or the fuzz build failed (its output above, in build/idle-builds.log)" >&2
    exit 1
fi
ctest --preset fuzz
reached "fuzz targets passed"

ctest --preset windows --label-regex sound
reached "sound suite passed"
