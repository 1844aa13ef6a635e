// ONC RPC version 2 messages (RFC 5531): reading a call's header and writing replies.
#pragma once

#include "xdr.h"

#include <cstdint>
#include <string>

namespace vxi11 {

enum AcceptStat : uint32_t {
    RPC_SUCCESS = 0,
    RPC_PROG_UNAVAIL = 1,
    RPC_PROG_MISMATCH = 2,
    RPC_PROC_UNAVAIL = 3,
    RPC_GARBAGE_ARGS = 4,
    RPC_SYSTEM_ERR = 5,
};

struct CallHeader {
    uint32_t xid = 0;
    uint32_t program = 0;
    uint32_t version = 0;
    uint32_t procedure = 0;
};

constexpr std::size_t MAX_AUTH_BYTES = 400;

enum class HeaderRead {
    Call,      // header read; the reader stands at the procedure's arguments
    Answered,  // a bad call: `reply` holds its error reply
    Ignored,   // not a call, or too short to name its xid: no reply is possible
};

// Reads a call's header from a record. Credentials and verifier are skipped whatever their
// flavour; an RPC version other than 2 is refused with RPC_MISMATCH.
HeaderRead ReadCallHeader(XdrReader& reader, CallHeader& header, std::string& reply);

// A reply accepted with SUCCESS; the procedure's results follow in the returned writer.
XdrWriter SuccessReply(uint32_t xid);
// An accepted reply with an error status (PROG_UNAVAIL, PROC_UNAVAIL, GARBAGE_ARGS, ...).
std::string ErrorReply(uint32_t xid, AcceptStat status);
// PROG_MISMATCH with the versions that are served.
std::string ProgramMismatchReply(uint32_t xid, uint32_t low, uint32_t high);

}  // namespace vxi11
