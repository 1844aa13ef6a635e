# Source it after setup.sh: sets WINE32_ROUTE (native or qemu), and defines wine32_environment,
# which exports what a Wine process needs so that the 32-bit programs it starts run (nothing on
# the native route). Fails when setup.sh has not run on this machine.
WINE32_STATE=${WINE32_STATE:-/var/tmp/wine32}
if [ ! -f "$WINE32_STATE/route" ]; then
    echo "32-bit Windows programs are not set up on this machine: run 'bash scripts/wine32/setup.sh' as root once." >&2
    return 2
fi
WINE32_ROUTE=$(cat "$WINE32_STATE/route")
wine32_environment() {
    if [ "$WINE32_ROUTE" = qemu ]; then
        # Wine must not re-execute its loader, and the 32-bit loader needs the mmap shim.
        export WINELOADERNOEXEC=1 LD_PRELOAD="$WINE32_STATE/\$LIB/mmap_shim.so"
    fi
}
