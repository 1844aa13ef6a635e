// The port mapper (program 100000): version 2 GETPORT and DUMP, and rpcbind versions 3 and 4
// GETADDR, for the programs this server offers over TCP. Registrations from others are refused;
// CALLIT and everything else is PROC_UNAVAIL.
#pragma once

#include "rpc_message.h"

#include <cstdint>
#include <string>

namespace vxi11 {

constexpr uint32_t PORTMAP_PROGRAM = 100000;

struct Registration {
    uint32_t program;
    uint32_t version;
    uint16_t port;  // TCP
};

// The reply to a port mapper call whose header has been read. localAddress (host order) is
// the address the caller reached us on, which GETADDR's universal address names.
std::string PortMapperReply(const CallHeader& header, XdrReader& arguments, const Registration* registrations,
                            std::size_t count, uint32_t localAddress);

// "a.b.c.d.p1.p2" (RFC 5665) for an IPv4 address and port.
std::string UniversalAddress(uint32_t address, uint16_t port);

}  // namespace vxi11
