/*
 * Maps a status number to its name through a stateless switch over string literals, so callers may
 * keep the pointer and must not free it.
 */
#include "module_status.h"

namespace vmod {

const char* StatusName(Status status)
{
    // Status is a plain int32_t, so no compiler warning flags a missing case: a new constant needs
    // one here.
    switch (status) {
    case STATUS_OK: return "STATUS_OK";
    case ERR_NOT_OPEN: return "ERR_NOT_OPEN";
    case ERR_BAD_CHANNEL: return "ERR_BAD_CHANNEL";
    case ERR_BAD_CLOCK_SELECT: return "ERR_BAD_CLOCK_SELECT";
    case ERR_BAD_ADDRESS: return "ERR_BAD_ADDRESS";
    case ERR_BAD_LENGTH: return "ERR_BAD_LENGTH";
    case ERR_UNSUPPORTED_STEP: return "ERR_UNSUPPORTED_STEP";
    case ERR_UNSUPPORTED_WIDTH: return "ERR_UNSUPPORTED_WIDTH";
    case ERR_BAD_MASK: return "ERR_BAD_MASK";
    case ERR_NO_DATA: return "ERR_NO_DATA";
    case ERR_CHANNEL_NOT_READY: return "ERR_CHANNEL_NOT_READY";
    case ERR_LINK_LOST: return "ERR_LINK_LOST";
    case ERR_LINK_TIMEOUT: return "ERR_LINK_TIMEOUT";
    case ERR_MALFORMED_MESSAGE: return "ERR_MALFORMED_MESSAGE";
    }
    // Values without a case, such as 0x10B, land here, so the result is never null.
    return "unknown status";
}

}  // namespace vmod
