#!/usr/bin/env bash
# Usage: wine-prefix.sh DIR [--desktop] [--copy-of SOURCE]. Creates a 64-bit Wine prefix in DIR
# once, maps the dialog font names to the installed Japanese Gothic fonts and turns off Wine's
# crash dialog.
# Wine's audio driver is set to pulse (PulseAudio, or PipeWire's PulseAudio server): with Wine's
# default order the ALSA driver is tried first, fills the console with ALSA's errors on a machine
# without sound and keeps a server started later from being used.
# --desktop puts the prefix's windows on one virtual desktop window (1024x768) instead of
# separate top-level windows: the tests use it, since it gives framed windows in screenshots
# and Wine closes dialogs there without the delay it has on a bare X server.
# --copy-of makes a DIR that is not ready yet as a copy of SOURCE (itself made first, with the
# same options, when needed) instead of from scratch: a copy takes a second, a new prefix many.
# Runs that set up the same prefix at once take turns. A new prefix is made in a folder beside DIR
# and renamed to DIR only once it is whole, so a failed run leaves no half-made prefix behind; it
# says what failed.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
say_why_stopped
usage='usage: wine-prefix.sh DIR [--desktop] [--copy-of SOURCE]'
prefix=${1:?$usage}
shift
desktop= source=
while [ $# -gt 0 ]; do
    case $1 in
        --desktop) desktop=--desktop; shift ;;
        --copy-of) source=${2:?$usage}; shift 2 ;;
        *) echo "$usage" >&2; exit 2 ;;
    esac
done
export WINEPREFIX=$prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

mkdir -p "$(dirname "$prefix")"
exec {setup_lock}>>"$prefix.setup-lock"
flock -x "$setup_lock"

# Imports registry text given as UTF-8 on standard input (regedit wants UTF-16).
import_reg() {
    local reg
    reg=$(mktemp --suffix=.reg)
    { printf '\xff\xfe'; { echo 'Windows Registry Editor Version 5.00'; echo; cat; } | iconv -f UTF-8 -t UTF-16LE; } >"$reg"
    wine regedit /S "$reg" >/dev/null 2>&1
    wineserver -w
    rm -f "$reg"
}

if [ ! -f "$prefix/.tavolin-ready" ]; then
    making=$(mktemp -d "$prefix.making.XXXXXX")
    trap 'WINEPREFIX=$making wineserver -k 2>/dev/null || true; rm -rf "$making"' EXIT
    if [ -n "$source" ]; then
        "${BASH_SOURCE[0]}" "$source" $desktop {setup_lock}>&-
        WINEPREFIX=$source wineserver -w
        cp -a "$source/." "$making/"
    else
        log=$making.log
        if ! WINEPREFIX=$making wineboot -i >"$log" 2>&1 || ! WINEPREFIX=$making wineserver -w; then
            echo "wine-prefix.sh: wineboot could not make a Wine prefix for $prefix:" >&2
            tail -n 20 "$log" >&2
            rm -f "$log"
            exit 1
        fi
        rm -f "$log"
        WINEPREFIX=$making import_reg <<'REG'
[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]
"ＭＳ Ｐゴシック"="IPAPGothic"
"MS PGothic"="IPAPGothic"
"ＭＳ ゴシック"="IPAGothic"
"MS Gothic"="IPAGothic"
"ＭＳ ＵＩ Gothic"="IPAPGothic"
"MS UI Gothic"="IPAPGothic"
"MS Shell Dlg"="IPAPGothic"
"MS Shell Dlg 2"="IPAPGothic"

[HKEY_CURRENT_USER\Software\Wine\WineDbg]
"ShowCrashDialog"=dword:00000000
REG
        WINEPREFIX=$making wineserver -w
    fi
    touch "$making/.tavolin-ready"
    # A folder left by an earlier, failed run of an older script is not a prefix.
    rm -rf "$prefix"
    mv "$making" "$prefix"
    trap - EXIT
fi

# Wine here does not find its own Marlett font, which draws the caption buttons' glyphs.
fonts="$prefix/drive_c/windows/Fonts"
if [ -f /usr/share/wine/fonts/marlett.ttf ] && [ ! -f "$fonts/marlett.ttf" ]; then
    cp /usr/share/wine/fonts/marlett.ttf "$fonts/"
fi

if [ ! -f "$prefix/.tavolin-audio-pulse" ]; then
    import_reg <<'REG'
[HKEY_CURRENT_USER\Software\Wine\Drivers]
"Audio"="pulse"
REG
    touch "$prefix/.tavolin-audio-pulse"
fi

if [ "$desktop" = --desktop ] && [ ! -f "$prefix/.tavolin-desktop" ]; then
    import_reg <<'REG'
[HKEY_CURRENT_USER\Software\Wine\Explorer]
"Desktop"="Default"

[HKEY_CURRENT_USER\Software\Wine\Explorer\Desktops]
"Default"="1024x768"
REG
    touch "$prefix/.tavolin-desktop"
fi
