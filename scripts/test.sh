#!/usr/bin/env bash
# Installs what is needed, builds both configurations and runs every test:
# natively with sanitizers, the fuzz targets for a bounded time, and the Windows build under
# Wine on a virtual display.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
on_exit_stop_started
cd "$TAVOLIN_ROOT"

install_packages

cmake --preset native
cmake --build --preset native
ctest --preset native

cmake --preset fuzz
cmake --build --preset fuzz
ctest --preset fuzz

# The 32-bit programs are built and checked statically; they run only in scripts/smoke-32bit.sh.
cmake --preset windows-x86
cmake --build --preset windows-x86
scripts/check-win32-build.sh build/windows-x86/bin
cmake --build --preset windows-x86 --target package

cmake --preset windows
cmake --build --preset windows
cmake --build --preset windows --target package   # the ZIP and the installer, tested below
setup_test_wineprefix
unset DISPLAY   # tests always get a private virtual display, never the user's screen
start_display
ctest --preset windows
