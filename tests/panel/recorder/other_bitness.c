/* A 32-bit Ortelix.dll for the 64-bit panel's tests: it exports the nine plain names, and a
 * 64-bit program must refuse it before loading it, so every function reports failure. */
#include <stdint.h>

#define FAILS 99

uint32_t __stdcall ORTX_Open(int32_t reserved) { (void)reserved; return 0; }
int32_t __stdcall ORTX_Initialize(uint32_t h) { (void)h; return FAILS; }
int32_t __stdcall ORTX_Close(uint32_t h) { (void)h; return FAILS; }
int32_t __stdcall ORTX_DASetCycle(uint32_t h, int32_t c, uint16_t n, int32_t s) { (void)h; (void)c; (void)n; (void)s; return FAILS; }
int32_t __stdcall ORTX_PortBWrite(uint32_t h, uint32_t a, const uint8_t* d, int32_t l, int32_t w, int32_t f)
{
    (void)h; (void)a; (void)d; (void)l; (void)w; (void)f;
    return FAILS;
}
int32_t __stdcall ORTX_DASetParm(uint32_t h, int32_t c, uint32_t a, int32_t l, int32_t s) { (void)h; (void)c; (void)a; (void)l; (void)s; return FAILS; }
int32_t __stdcall ORTX_DAStart(uint32_t h, uint8_t m) { (void)h; (void)m; return FAILS; }
int32_t __stdcall ORTX_DAStop(uint32_t h, uint8_t m) { (void)h; (void)m; return FAILS; }
int32_t __stdcall ORTX_PortWrite8(uint32_t h, uint32_t a, uint8_t v) { (void)h; (void)a; (void)v; return FAILS; }
