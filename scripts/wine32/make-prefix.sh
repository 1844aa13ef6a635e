#!/usr/bin/env bash
# Usage: make-prefix.sh DIR   (after setup.sh)
# Creates a 64-bit Wine prefix whose 32-bit side works: on the qemu route its syswow64 folder is
# filled only when wineboot's 32-bit helpers run with route.sh's settings.
set -euo pipefail
dir=${1:?usage: make-prefix.sh DIR}
source "$(dirname "${BASH_SOURCE[0]}")/route.sh"
wine32_environment
export WINEPREFIX=$dir WINEARCH=win64 WINEDEBUG=${WINEDEBUG:--all}
/usr/lib/wine/wine64 wineboot -i
/usr/lib/wine/wineserver -w
