/*
 * Reads the fixed front of an RPC call and writes the front of its reply. ReadCallHeader must run
 * first on a record's reader, as it leaves the reader at the arguments. The accepted replies, good
 * or bad, all start from AcceptedHeader; only the denial of a wrong RPC version is written out by
 * itself.
 */
#include "rpc_message.h"

namespace vxi11 {

namespace {

constexpr uint32_t CALL = 0;
constexpr uint32_t REPLY = 1;
constexpr uint32_t MSG_ACCEPTED = 0;
constexpr uint32_t MSG_DENIED = 1;
constexpr uint32_t RPC_MISMATCH = 0;
constexpr uint32_t RPC_VERSION = 2;
constexpr uint32_t AUTH_NONE = 0;

XdrWriter AcceptedHeader(uint32_t xid, AcceptStat status)
{
    XdrWriter out;
    out.U32(xid);
    out.U32(REPLY);
    out.U32(MSG_ACCEPTED);
    out.U32(AUTH_NONE);  // verifier: none
    out.U32(0);
    out.U32(status);
    return out;
}

bool SkipAuth(XdrReader& reader)
{
    uint32_t flavour = 0;
    std::string body;
    return reader.U32(flavour) && reader.Opaque(body, MAX_AUTH_BYTES);
}

}  // namespace

HeaderRead ReadCallHeader(XdrReader& reader, CallHeader& header, std::string& reply)
{
    uint32_t type = 0;
    if (!reader.U32(header.xid) || !reader.U32(type) || type != CALL)
        return HeaderRead::Ignored;
    uint32_t version = 0;
    if (!reader.U32(version))
        return HeaderRead::Ignored;
    if (version != RPC_VERSION) {
        XdrWriter out;
        out.U32(header.xid);
        out.U32(REPLY);
        out.U32(MSG_DENIED);
        out.U32(RPC_MISMATCH);
        // The lowest and the highest RPC version served, which are the same.
        out.U32(RPC_VERSION);
        out.U32(RPC_VERSION);
        reply = out.Take();
        return HeaderRead::Answered;
    }
    // Credentials come first, then the verifier, hence two skips; either one longer than
    // MAX_AUTH_BYTES makes the call GARBAGE_ARGS. The xid is known by now, so the error can name
    // the call it answers.
    if (!reader.U32(header.program) || !reader.U32(header.version) || !reader.U32(header.procedure) ||
        !SkipAuth(reader) || !SkipAuth(reader)) {
        reply = ErrorReply(header.xid, RPC_GARBAGE_ARGS);
        return HeaderRead::Answered;
    }
    return HeaderRead::Call;
}

XdrWriter SuccessReply(uint32_t xid)
{
    return AcceptedHeader(xid, RPC_SUCCESS);
}

std::string ErrorReply(uint32_t xid, AcceptStat status)
{
    return AcceptedHeader(xid, status).Take();
}

std::string ProgramMismatchReply(uint32_t xid, uint32_t low, uint32_t high)
{
    XdrWriter out = AcceptedHeader(xid, RPC_PROG_MISMATCH);
    out.U32(low);
    out.U32(high);
    return out.Take();
}

}  // namespace vxi11
