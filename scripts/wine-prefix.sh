#!/usr/bin/env bash
# Usage: wine-prefix.sh DIR. Creates a 64-bit Wine prefix in DIR once, maps the dialog font
# names to the installed Japanese Gothic fonts and turns off Wine's crash dialog.
set -euo pipefail
prefix=${1:?usage: wine-prefix.sh DIR}
stamp="$prefix/.tavolin-ready"
[ -f "$stamp" ] && exit 0

export WINEPREFIX=$prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$prefix"
wineboot -i >/dev/null 2>&1
wineserver -w

reg=$(mktemp --suffix=.reg)
cat >"$reg.utf8" <<'REG'
Windows Registry Editor Version 5.00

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
{ printf '\xff\xfe'; iconv -f UTF-8 -t UTF-16LE "$reg.utf8"; } >"$reg"
wine regedit /S "$reg" >/dev/null 2>&1
wineserver -w
rm -f "$reg" "$reg.utf8"
touch "$stamp"
