# Shared by the run and test scripts: packages, the project's Wine prefix and a virtual display.
# Source it; it expects to run as root on Debian 12.

TAVOLIN_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# The program runs in one Wine prefix, the tests in another (with a virtual desktop), so a
# running virtual module never meets the tests' own.
export TAVOLIN_WINEPREFIX=${TAVOLIN_WINEPREFIX:-$TAVOLIN_ROOT/build/wineprefix}
export TAVOLIN_TEST_WINEPREFIX=${TAVOLIN_TEST_WINEPREFIX:-$TAVOLIN_ROOT/build/wineprefix-tests}
# Made once and never run in; test prefixes are copies of it.
TAVOLIN_PRISTINE_WINEPREFIX=$TAVOLIN_ROOT/build/wineprefix-pristine

TAVOLIN_PACKAGES=(
    cmake make g++ googletest libbenchmark-dev clang libclang-rt-14-dev
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    g++-mingw-w64-i686-posix binutils-mingw-w64-i686
    wine wine64 fonts-wine xvfb xauth x11-utils fonts-ipafont-gothic imagemagick
    nsis unzip
    python3-pyvisa python3-pyvisa-py   # the remote server's tests drive it through PyVISA
    lxi-tools iproute2                 # a second instrument client; network namespaces for port 111
    pulseaudio pulseaudio-utils sox python3-numpy   # a real audio server to play into, and measuring
    python3-matplotlib                 # the README's pictures of recordings (scripts/*-picture.sh)
    clang-format-14                    # scripts/format.sh
    libboost-dev nlohmann-json3-dev    # the web page's server (Beast, Asio) and its JSON, header-only
    chromium chromium-driver python3-selenium curl  # the web page's tests: a real browser, and curl
)

# When `set -e` stops the calling script at one of its own commands, it says which command
# failed, on which line and with what status, so no script ends without a word.
say_why_stopped() {
    trap 'echo "${0##*/}: stopped at line $LINENO: \"$BASH_COMMAND\" failed with status $?" >&2' ERR
}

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
    "$TAVOLIN_ROOT/scripts/wine-prefix.sh" "$TAVOLIN_TEST_WINEPREFIX" --desktop --copy-of "$TAVOLIN_PRISTINE_WINEPREFIX"
}
# Makes the tests' prefix this script's: made if missing, a display borrowed if there is none,
# and the prefix claimed (claim_wineprefix); the display, the claim and whatever was started in
# the prefix by this claim go when the script ends.
enter_test_wineprefix() {
    export WINEPREFIX=$TAVOLIN_TEST_WINEPREFIX
    export WINEDEBUG=${WINEDEBUG:--all}
    on_exit_stop_started
    setup_test_wineprefix
    start_display >/dev/null
    claim_wineprefix "$WINEPREFIX"
}

# Cleanup. A script calls on_exit_stop_started before it starts anything: on exit or on a signal
# it then stops what it started itself, and nothing else (a panel that another script runs in
# its own prefix, or on its own display, is left alone).
on_exit_stop_started() {
    trap stop_started EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM HUP
}
# Runs COMMAND as a job of its own and returns its status once it has ended. INT and TERM sent
# to the script reach the job (Wine hands SIGINT to a console program as CTRL_C_EVENT), and the
# script waits for it before it cleans up. The prefix lock, when held, is not passed on.
run_as_job() {
    set -m
    if [ -n "${TAVOLIN_PREFIX_LOCK:-}" ]; then
        "$@" {TAVOLIN_PREFIX_LOCK}>&- &
    else
        "$@" &
    fi
    local job=$! status=0
    trap "kill -INT $job 2>/dev/null || true" INT
    trap "kill -TERM $job 2>/dev/null || true" TERM HUP
    while :; do
        if wait "$job"; then status=0; else status=$?; fi
        kill -0 "$job" 2>/dev/null || break   # a signal ended the wait, not the job
    done
    return "$status"
}
# Stops, in this order: the processes and process groups registered with own_process and
# own_process_group, the wineserver of a prefix this script claimed when it started that server,
# and the Xvfb that start_display started.
stop_started() {
    local pid
    for pid in ${TAVOLIN_OWN_PIDS:-}; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in ${TAVOLIN_OWN_GROUPS:-}; do
        kill -- "-$pid" 2>/dev/null || true
    done
    for pid in ${TAVOLIN_OWN_PIDS:-} ${TAVOLIN_OWN_GROUPS:-}; do
        wait "$pid" 2>/dev/null || true
    done
    TAVOLIN_OWN_PIDS= TAVOLIN_OWN_GROUPS=
    release_wineprefix
    if [ -n "${TAVOLIN_XVFB_PID:-}" ]; then
        kill "$TAVOLIN_XVFB_PID" 2>/dev/null || true
        wait "$TAVOLIN_XVFB_PID" 2>/dev/null || true
        TAVOLIN_XVFB_PID=
    fi
}
# Registers a background process of this script to be stopped on exit.
own_process() {
    TAVOLIN_OWN_PIDS="${TAVOLIN_OWN_PIDS:-} $1"
}
# Registers a background job started as a process group of its own (set -m): on exit the whole
# group is stopped.
own_process_group() {
    TAVOLIN_OWN_GROUPS="${TAVOLIN_OWN_GROUPS:-} $1"
}

# Starts Xvfb on a free display unless one is already set; exports DISPLAY. The display number
# comes back through a pipe whose name is removed before Xvfb starts, so nothing is left behind
# when Xvfb fails; then this fails with a message.
start_display() {
    if [ -n "${DISPLAY:-}" ]; then return 0; fi
    local dir fd display_number=
    dir=$(mktemp -d)
    mkfifo "$dir/display"
    exec {fd}<>"$dir/display"
    rm -rf "$dir"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>&"$fd" {fd}>&- >/dev/null 2>&1 &
    TAVOLIN_XVFB_PID=$!
    # Xvfb writes the number once it is ready; give up when it ends first or takes over 30 s.
    for _ in $(seq 30); do
        if read -r -t 1 -u "$fd" display_number; then break; fi
        kill -0 "$TAVOLIN_XVFB_PID" 2>/dev/null || break
    done
    exec {fd}>&-
    if [ -z "$display_number" ]; then
        echo "Xvfb did not start" >&2
        kill "$TAVOLIN_XVFB_PID" 2>/dev/null || true
        wait "$TAVOLIN_XVFB_PID" 2>/dev/null || true
        TAVOLIN_XVFB_PID=
        return 1
    fi
    export DISPLAY=":$display_number"
    echo "Virtual display $DISPLAY (Xvfb pid $TAVOLIN_XVFB_PID)"
}

# The pid of the wineserver serving a prefix, printed; fails when none does. The server works
# in a folder named after the prefix's device and inode numbers.
prefix_server_pid() {
    local prefix=$1 name pid
    [ -d "$prefix" ] || return 1
    name=server-$(printf '%x-%x' $(stat -L -c '%d %i' "$prefix"))
    for pid in $(pgrep '^wineserver' || true); do
        if [ "$(basename "$(readlink "/proc/$pid/cwd" 2>/dev/null)")" = "$name" ]; then
            echo "$pid"
            return 0
        fi
    done
    return 1
}

# Sharing a prefix. Each script that runs Wine programs in a prefix claims it first and releases
# it when done (stop_started does). Claims are shared locks on a file in the prefix; one that
# finds no wineserver running marks the server as started by these scripts. The release that
# leaves no claim behind stops a server so marked, which ends whatever the runs left running
# (a module program a crashed test started, say); a server someone else started before the claim
# is left alone (one that starts while a run is claiming the prefix cannot be told from its own).
# Wine programs must not inherit the lock: start them with {TAVOLIN_PREFIX_LOCK}>&- .
claim_wineprefix() {
    TAVOLIN_CLAIMED_PREFIX=$1
    local decide
    exec {decide}>>"$TAVOLIN_CLAIMED_PREFIX/.tavolin-claim-decision"
    flock -x "$decide"   # claims and releases decide one at a time; runs share the prefix
    exec {TAVOLIN_PREFIX_LOCK}>>"$TAVOLIN_CLAIMED_PREFIX/.tavolin-claims"
    if ! prefix_server_pid "$TAVOLIN_CLAIMED_PREFIX" >/dev/null; then
        : >"$TAVOLIN_CLAIMED_PREFIX/.tavolin-server-started"
    fi
    flock -s "$TAVOLIN_PREFIX_LOCK"
    exec {decide}>&-
}
release_wineprefix() {
    [ -n "${TAVOLIN_PREFIX_LOCK:-}" ] || return 0
    local prefix=$TAVOLIN_CLAIMED_PREFIX pid decide
    exec {decide}>>"$prefix/.tavolin-claim-decision"
    flock -x "$decide"
    flock -u "$TAVOLIN_PREFIX_LOCK"
    if flock -x -n "$TAVOLIN_PREFIX_LOCK" && [ -f "$prefix/.tavolin-server-started" ]; then
        if pid=$(prefix_server_pid "$prefix"); then
            WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
            for _ in $(seq 100); do
                kill -0 "$pid" 2>/dev/null || break
                sleep 0.1
            done
        fi
        rm -f "$prefix/.tavolin-server-started"
    fi
    exec {TAVOLIN_PREFIX_LOCK}>&-
    TAVOLIN_PREFIX_LOCK=
    exec {decide}>&-
}
