// The client side of the wire for the VXI-11 tests: call records as a client builds them, and
// replies taken apart.
#pragma once

#include "xdr.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vxi11_test {

// A call record: header (AUTH_NONE credentials and verifier) and the arguments' bytes.
inline std::string CallRecord(uint32_t xid, uint32_t program, uint32_t version, uint32_t procedure,
                              const std::string& arguments = {}, uint32_t rpcVersion = 2)
{
    vxi11::XdrWriter out;
    out.U32(xid);
    out.U32(0);  // CALL
    out.U32(rpcVersion);
    out.U32(program);
    out.U32(version);
    out.U32(procedure);
    out.U32(0);
    out.U32(0);
    out.U32(0);
    out.U32(0);
    return out.Take() + arguments;
}

// Arguments as a list of XDR words and strings.
struct Arg {
    Arg(uint32_t v) : word(v), isString(false) {}
    Arg(int v) : word(static_cast<uint32_t>(v)), isString(false) {}
    Arg(const char* s) : text(s), isString(true) {}
    Arg(std::string s) : text(std::move(s)), isString(true) {}
    uint32_t word = 0;
    std::string text;
    bool isString;
};

inline std::string Args(const std::vector<Arg>& args)
{
    vxi11::XdrWriter out;
    for (const Arg& a : args) {
        if (a.isString)
            out.Opaque(a.text);
        else
            out.U32(a.word);
    }
    return out.Take();
}

// A reply taken apart: accepted status (or denied), then the results as words.
struct Reply {
    uint32_t xid = 0;
    bool denied = false;
    uint32_t status = 0;  // accept_stat, or reject_stat when denied
    vxi11::XdrReader results{"", 0};
    std::shared_ptr<const std::string> bytes;  // where `results` reads, kept in place when copied
};

inline bool ParseReply(const std::string& bytes, Reply& reply)
{
    reply.bytes = std::make_shared<const std::string>(bytes);
    reply.results = vxi11::XdrReader(*reply.bytes);
    uint32_t type = 0, stat = 0, flavour = 0;
    std::string verifier;
    if (!reply.results.U32(reply.xid) || !reply.results.U32(type) || type != 1 || !reply.results.U32(stat))
        return false;
    reply.denied = stat == 1;
    if (reply.denied)
        return reply.results.U32(reply.status);
    return reply.results.U32(flavour) && reply.results.Opaque(verifier, 400) && reply.results.U32(reply.status);
}

}  // namespace vxi11_test
