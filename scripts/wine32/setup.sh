#!/usr/bin/env bash
# Lets this machine run 32-bit Windows programs under Wine, for scripts/smoke-32bit.sh. Run as
# root; idempotent. It installs Wine's 32-bit side (wine32:i386) and then picks one of two routes,
# kept in $WINE32_STATE/route for route.sh:
#   native  the kernel runs 32-bit code: Wine's 32-bit loader runs as it is.
#   qemu    the kernel refuses 32-bit code (some hypervisors run 64-bit user code only): the
#           32-bit loader runs through qemu-user, with a small mmap shim. Slow, and threaded
#           32-bit programs are not dependable there (see the README's 32-bit section).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
state=${WINE32_STATE:-/var/tmp/wine32}
mkdir -p "$state"

if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
fi
need=()
for p in wine32:i386 wine64 gcc; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need+=("$p")
done
install_missing() {
    [ $# -gt 0 ] || return 0
    apt-get update -q
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$@"
}
install_missing "${need[@]}"

# Installing wine32 makes Debian's `wine` (and wineboot, winecfg, ... which go through the same
# script, wine-stable) pick the 32-bit loader, which on the qemu route runs only through qemu:
# slow for 64-bit programs, and broken without the shim. A local diversion replaces that script
# with one that keeps every `wine` on the 64-bit loader, on both routes, so the rest of the
# project's Wine runs are the same with or without wine32; 32-bit programs started from a Wine
# process still get the 32-bit loader.
if ! dpkg-divert --list /usr/bin/wine-stable | grep -q .; then
    dpkg-divert --local --rename --divert /usr/bin/wine-stable.debian --add /usr/bin/wine-stable
fi
cat > /usr/bin/wine-stable <<'WRAPPER'
#!/bin/sh -e
# The 64-bit Wine loader for everything started as `wine` (the 32-bit one runs only through qemu
# on some machines). Debian's own script is wine-stable.debian.
export WINELOADER="${WINELOADER:-/usr/lib/wine/wine64}"
[ -n "${WINEDEBUG:-}" ] || export WINEDEBUG=fixme-all
exec /usr/lib/wine/wine64 "$@"
WRAPPER
chmod 755 /usr/bin/wine-stable

# Does the kernel run a 32-bit program? A five-instruction static i386 program that exits with 0
# answers; a qemu registration for 32-bit ELF files (ours, from an earlier run) would answer for
# the kernel, so it is asked only before that exists.
if [ ! -f "$state/route" ]; then
    probe=$(mktemp -d)
    printf 'void _start(void) { __asm__ volatile("movl $1, %%eax\\n xorl %%ebx, %%ebx\\n int $0x80"); }\n' > "$probe/exit0.c"
    route=qemu
    if [ ! -e /proc/sys/fs/binfmt_misc/qemu-i386 ] &&
       gcc -m32 -static -nostdlib -o "$probe/exit0" "$probe/exit0.c" 2>/dev/null &&
       "$probe/exit0" 2>/dev/null; then
        route=native
    fi
    rm -rf "$probe"
    echo "$route" > "$state/route"
fi
route=$(cat "$state/route")
if [ "$route" = native ]; then
    echo "The kernel runs 32-bit code: 32-bit Windows programs run with plain wine."
    exit 0
fi

if ! dpkg-query -W -f='${Status}' qemu-user 2>/dev/null | grep -q 'install ok installed'; then
    install_missing qemu-user
fi

# The shim is preloaded through LD_PRELOAD with $LIB, which picks the build of the process's own bitness.
mkdir -p "$state/lib/i386-linux-gnu" "$state/lib/x86_64-linux-gnu"
gcc -m32 -O2 -fPIC -shared -nostdlib -o "$state/lib/i386-linux-gnu/mmap_shim.so" "$here/mmap_shim.c"
# 64-bit processes (qemu itself, the wineserver) get an empty one: they must keep the real mmap.
echo 'void wine32_no_shim(void) {}' | gcc -O2 -fPIC -shared -nostdlib -x c -o "$state/lib/x86_64-linux-gnu/mmap_shim.so" -

# Wine starts helper processes itself, so the kernel must hand 32-bit ELF files to qemu.
mountpoint -q /proc/sys/fs/binfmt_misc || mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
if [ ! -e /proc/sys/fs/binfmt_misc/qemu-i386 ]; then
    printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386:' \
        > /proc/sys/fs/binfmt_misc/register
fi
echo "32-bit Windows programs run through qemu on this machine."
