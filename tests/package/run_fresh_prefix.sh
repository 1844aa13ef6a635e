#!/usr/bin/env bash
# Usage: run_fresh_prefix.sh zip|installer PACKAGE_TESTS_EXE PACKAGE_BASE
# PACKAGE_BASE is the package's path without its extension (.../Tavolin-<version>-win64). Checks
# the package's SHA-256 sum, gives this run a Wine prefix of its own, then either unpacks the
# ZIP into an empty folder there or hands the installer over, and runs the matching package
# test in that prefix. Without a display it borrows a private Xvfb.
#
# The run's prefix is a copy of build/wineprefix-pristine, a prefix made once (as the tests'
# prefix is: Japanese font names, no crash dialog) in which nothing is ever run: making a new
# prefix takes minutes here, since Wine sets up its 32-bit side through an emulator.
set -euo pipefail
kind=${1:?usage: run_fresh_prefix.sh zip|installer PACKAGE_TESTS_EXE PACKAGE_BASE}
tests_exe=$(realpath "${2:?}")
base=$(realpath -m "${3:?}")
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" bash "${BASH_SOURCE[0]}" "$@"
fi

case $kind in
    zip) package=$base.zip; filter='ZipPackage.*' ;;
    installer) package=$base.exe; filter='Installer.*' ;;
    *) echo "unknown package kind: $kind" >&2; exit 2 ;;
esac
if [ ! -f "$package" ]; then
    echo "no package $package: build the 'package' target first" >&2
    exit 1
fi
(cd "$(dirname "$package")" && sha256sum --check --strict "$(basename "$package").sha256")

work=$(dirname "$tests_exe")/fresh-$kind
export WINEPREFIX=$work/prefix WINEDEBUG=-all
cleanup() {
    wineserver -k 2>/dev/null || true
    [ -n "${TAVOLIN_KEEP_PREFIX:-}" ] || rm -rf "$WINEPREFIX"
}
rm -rf "$work"
mkdir -p "$work"
trap cleanup EXIT
pristine=$root/build/wineprefix-pristine
WINEPREFIX=$pristine "$root/scripts/wine-prefix.sh" "$pristine" --desktop
WINEPREFIX=$pristine wineserver -w
cp -a "$pristine" "$WINEPREFIX"

if [ "$kind" = zip ]; then
    mkdir "$work/unpacked"
    unzip -q "$package" -d "$work/unpacked"
    folder=$work/unpacked/$(basename "$base")
    export TAVOLIN_PACKAGE_DIR=$(winepath -w "$folder")
else
    cp "$package" "$work/"
    export TAVOLIN_INSTALLER=$(winepath -w "$work/$(basename "$package")")
fi
wine "$tests_exe" --gtest_color=no --gtest_filter="$filter"
