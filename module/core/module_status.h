// Every status the virtual module can give, in one place: 0 is success, anything else a
// refusal. The values leave 16 free (the signal engine's own refusal of a zero rate), so a
// status seen anywhere in the program names its source.
//
// 0x101..0x1FF: the module refused the call; nothing in the module changed.
// 0x201..0x2FF: the link between our Ortelix.dll and the virtual-module program failed; the
//               call may or may not have reached the module.
#pragma once

#include <cstdint>

namespace vmod {

using Status = int32_t;

constexpr Status STATUS_OK = 0;

// The handle is 0, stale (from an earlier open) or was never given out.
constexpr Status ERR_NOT_OPEN = 0x101;
// A channel other than 0 or 1.
constexpr Status ERR_BAD_CHANNEL = 0x102;
// ORTX_DASetCycle: a clock select other than 0..3.
constexpr Status ERR_BAD_CLOCK_SELECT = 0x103;
// An address range not wholly inside modelled memory (sample RAM or the D/A data registers),
// an address above 24 bits, or a playback table outside sample RAM.
constexpr Status ERR_BAD_ADDRESS = 0x104;
// A length of 0 or less (ORTX_PortBWrite, ORTX_DASetParm).
constexpr Status ERR_BAD_LENGTH = 0x105;
// ORTX_DASetParm: a step other than 1 (tables are played byte after byte).
constexpr Status ERR_UNSUPPORTED_STEP = 0x106;
// ORTX_PortBWrite: a width other than 1 (bytes) or flags other than 0.
constexpr Status ERR_UNSUPPORTED_WIDTH = 0x107;
// ORTX_DAStart / ORTX_DAStop: a mask with bits other than bit 0 and bit 1.
constexpr Status ERR_BAD_MASK = 0x108;
// ORTX_PortBWrite: no data pointer.
constexpr Status ERR_NO_DATA = 0x109;
// ORTX_DAStart: a channel in the mask has no sample timer or no playback parameters yet.
constexpr Status ERR_CHANNEL_NOT_READY = 0x10A;

// The virtual-module program is not running, ended, the pipe broke, or the program failed
// while handling the call.
constexpr Status ERR_LINK_LOST = 0x201;
// No answer came within the link's time limit.
constexpr Status ERR_LINK_TIMEOUT = 0x202;
// A request or reply was truncated, oversized or failed validation.
constexpr Status ERR_MALFORMED_MESSAGE = 0x203;

// The constant's name ("ERR_BAD_MASK", "STATUS_OK"), or "unknown status" for any other value.
const char* StatusName(Status status);

}  // namespace vmod
