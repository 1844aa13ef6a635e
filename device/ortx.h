/* The generator module's library, Ortelix.dll: the nine functions the program uses.
 * Every status is 0 on success and nonzero on failure. Calls are made one at a time,
 * in the order Open, Initialize, channel operations, Close. */
#ifndef TAVOLIN_DEVICE_ORTX_H
#define TAVOLIN_DEVICE_ORTX_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define ORTX_API __stdcall
#else
#define ORTX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t DeviceHandle; /* 0 = no device */

/* Opens the module; reserved is 0. Returns a handle, or 0 if none could be opened. */
DeviceHandle ORTX_API ORTX_Open(int32_t reserved);
/* Readies an opened module. */
int32_t ORTX_API ORTX_Initialize(DeviceHandle h);
/* Releases the module; running channels are left as they are. */
int32_t ORTX_API ORTX_Close(DeviceHandle h);
/* Sample timer of a channel: one sample every countMinusOne + 1 periods of 25 MHz / 2^clockSelect. */
int32_t ORTX_API ORTX_DASetCycle(DeviceHandle h, int32_t channel, uint16_t countMinusOne, int32_t clockSelect);
/* Copies length bytes into module memory at address; width is 1, flags 0. */
int32_t ORTX_API ORTX_PortBWrite(DeviceHandle h, uint32_t address, const uint8_t* data, int32_t length, int32_t width, int32_t flags);
/* Channel plays length bytes from address, one per tick, stepping by step, until stopped. */
int32_t ORTX_API ORTX_DASetParm(DeviceHandle h, int32_t channel, uint32_t address, int32_t length, int32_t step);
/* Starts playback of the channels in mask (bit n = channel n). */
int32_t ORTX_API ORTX_DAStart(DeviceHandle h, uint8_t mask);
/* Stops playback of the channels in mask; the outputs keep their last level. */
int32_t ORTX_API ORTX_DAStop(DeviceHandle h, uint8_t mask);
/* Writes one byte into module memory or a register. */
int32_t ORTX_API ORTX_PortWrite8(DeviceHandle h, uint32_t address, uint8_t value);

#ifdef __cplusplus
}
#endif

#endif
