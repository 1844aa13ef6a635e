# Shared by the picture scripts; source it after common.sh. start_recording_module BUILD_DIR FILE
# runs VirtualModule.exe with --audio off recording into $work/FILE, in the pictures' own Wine
# prefix (build/wineprefix-spectrum) on a private Xvfb, waits until it answers, and leaves the
# shell in the programs' folder; the prefix, the display and $work go when the script ends.
start_recording_module() {
    local script=${0##*/} bin
    bin=$(cd "$1/bin" && pwd)
    export WINEPREFIX=$TAVOLIN_ROOT/build/wineprefix-spectrum WINEDEBUG=-all
    work=$(mktemp -d)
    trap 'wineserver -k 2>/dev/null || true; stop_started; rm -rf "$work"' EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM HUP
    "$TAVOLIN_ROOT/scripts/wine-prefix.sh" "$WINEPREFIX" --desktop >/dev/null
    unset DISPLAY
    start_display >/dev/null
    cd "$bin"
    wine VirtualModule.exe --audio off --record "Z:${work//\//\\}\\$2" >/dev/null 2>&1 &
    if ! wine module_link_drive.exe --wait 30 >/dev/null 2>&1; then
        echo "$script: the virtual module did not answer within 30 s" >&2
        exit 1
    fi
}
