# Shared by the run and test scripts: packages, the project's Wine prefix and a virtual display.
# Source it; it expects to run as root on Debian 12.

TAVOLIN_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# The program runs in one Wine prefix, the tests in another (with a virtual desktop), so a
# running virtual module never meets the tests' own.
export TAVOLIN_WINEPREFIX=${TAVOLIN_WINEPREFIX:-$TAVOLIN_ROOT/build/wineprefix}
export TAVOLIN_TEST_WINEPREFIX=${TAVOLIN_TEST_WINEPREFIX:-$TAVOLIN_ROOT/build/wineprefix-tests}

TAVOLIN_PACKAGES=(
    cmake make g++ googletest libbenchmark-dev clang libclang-rt-14-dev
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    g++-mingw-w64-i686-posix binutils-mingw-w64-i686
    wine wine64 fonts-wine xvfb xauth x11-utils fonts-ipafont-gothic imagemagick
    nsis unzip
)

# Installs whichever of the packages are missing.
install_packages() {
    local missing=()
    for p in "${TAVOLIN_PACKAGES[@]}" "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    apt-get update -q
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
}

# Creates the Wine prefixes once: Japanese fonts for the dialog font names, no crash dialogs.
setup_wineprefix() {
    "$TAVOLIN_ROOT/scripts/wine-prefix.sh" "$TAVOLIN_WINEPREFIX"
}
setup_test_wineprefix() {
    "$TAVOLIN_ROOT/scripts/wine-prefix.sh" "$TAVOLIN_TEST_WINEPREFIX" --desktop
}

# Starts Xvfb on a free display unless one is already set; exports DISPLAY.
start_display() {
    if [ -n "${DISPLAY:-}" ]; then return 0; fi
    local fifo
    fifo=$(mktemp -u); mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
    TAVOLIN_XVFB_PID=$!
    read -r display_number <"$fifo"; rm -f "$fifo"
    export DISPLAY=":$display_number"
    echo "Virtual display $DISPLAY (Xvfb pid $TAVOLIN_XVFB_PID)"
}

# Ends the Wine processes of both prefixes and the Xvfb started here.
stop_display() {
    WINEPREFIX=$TAVOLIN_WINEPREFIX wineserver -k 2>/dev/null || true
    WINEPREFIX=$TAVOLIN_TEST_WINEPREFIX wineserver -k 2>/dev/null || true
    if [ -n "${TAVOLIN_XVFB_PID:-}" ]; then kill "$TAVOLIN_XVFB_PID" 2>/dev/null || true; fi
}
