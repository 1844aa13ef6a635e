/*
 * Answers port mapper calls from a table of registrations the caller passes in, keeping no state
 * of its own. PortMapperReply checks the version first, since the same procedure number has
 * different arguments and results in version 2 and in versions 3 and 4, then hands lookups to
 * GetPort, Dump or GetAddress. A lookup that finds nothing is still a successful reply, with port
 * 0 or an empty address.
 */
#include "port_mapper.h"

namespace vxi11 {

namespace {

constexpr uint32_t PMAP_VERSION = 2;
constexpr uint32_t RPCBIND_LAST_VERSION = 4;
constexpr uint32_t PROC_NULL = 0;
constexpr uint32_t PROC_SET = 1;
constexpr uint32_t PROC_UNSET = 2;
constexpr uint32_t PROC_GETPORT = 3;  // GETADDR in versions 3 and 4
constexpr uint32_t PROC_DUMP = 4;
constexpr uint32_t IPPROTO_TCP_NUMBER = 6;
constexpr std::size_t MAX_NAME_BYTES = 256;  // netid, address and owner strings

// Version 2: GETPORT (prog, vers, prot, port) -> port, 0 when not served.
std::string GetPort(uint32_t xid, XdrReader& arguments, const Registration* registrations, std::size_t count)
{
    // The port word is read only because it is part of the layout; its value plays no part in the
    // lookup.
    uint32_t program = 0, version = 0, protocol = 0, port = 0;
    if (!arguments.U32(program) || !arguments.U32(version) || !arguments.U32(protocol) || !arguments.U32(port))
        return ErrorReply(xid, RPC_GARBAGE_ARGS);
    // Entries are for TCP alone, so asking for the same program over UDP (protocol 17) leaves 0.
    uint32_t found = 0;
    for (std::size_t i = 0; i < count; ++i)
        if (registrations[i].program == program && registrations[i].version == version && protocol == IPPROTO_TCP_NUMBER)
            found = registrations[i].port;
    XdrWriter out = SuccessReply(xid);
    out.U32(found);
    return out.Take();
}

// Writes an XDR linked list: a true before each entry and a false after the last, so an empty
// table gives just the false.
std::string Dump(uint32_t xid, const Registration* registrations, std::size_t count)
{
    XdrWriter out = SuccessReply(xid);
    for (std::size_t i = 0; i < count; ++i) {
        out.Bool(true);  // another entry follows
        out.U32(registrations[i].program);
        out.U32(registrations[i].version);
        out.U32(IPPROTO_TCP_NUMBER);
        out.U32(registrations[i].port);
    }
    out.Bool(false);
    return out.Take();
}

// Versions 3 and 4: GETADDR (prog, vers, netid, addr, owner) -> universal address, "" when
// not served.
std::string GetAddress(uint32_t xid, XdrReader& arguments, const Registration* registrations, std::size_t count,
                       uint32_t localAddress)
{
    uint32_t program = 0, version = 0;
    std::string netid, address, owner;
    // All three strings must decode, each within MAX_NAME_BYTES, though only netid takes part in
    // the lookup.
    if (!arguments.U32(program) || !arguments.U32(version) || !arguments.Opaque(netid, MAX_NAME_BYTES) ||
        !arguments.Opaque(address, MAX_NAME_BYTES) || !arguments.Opaque(owner, MAX_NAME_BYTES))
        return ErrorReply(xid, RPC_GARBAGE_ARGS);
    std::string found;
    for (std::size_t i = 0; i < count; ++i)
        if (registrations[i].program == program && registrations[i].version == version && netid == "tcp")
            found = UniversalAddress(localAddress, registrations[i].port);
    XdrWriter out = SuccessReply(xid);
    out.Opaque(found);
    return out.Take();
}

}  // namespace

std::string UniversalAddress(uint32_t address, uint16_t port)
{
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF) + "." +
           std::to_string(port >> 8) + "." + std::to_string(port & 0xFF);
}

std::string PortMapperReply(const CallHeader& header, XdrReader& arguments, const Registration* registrations,
                            std::size_t count, uint32_t localAddress)
{
    if (header.version < PMAP_VERSION || header.version > RPCBIND_LAST_VERSION)
        return ProgramMismatchReply(header.xid, PMAP_VERSION, RPCBIND_LAST_VERSION);
    switch (header.procedure) {
    case PROC_NULL:
        return SuccessReply(header.xid).Take();
    case PROC_SET:
    case PROC_UNSET: {
        // Refused with a false result rather than an RPC error; the arguments are not read.
        XdrWriter out = SuccessReply(header.xid);
        out.Bool(false);  // nobody else registers here
        return out.Take();
    }
    case PROC_GETPORT:
        if (header.version == PMAP_VERSION)
            return GetPort(header.xid, arguments, registrations, count);
        return GetAddress(header.xid, arguments, registrations, count, localAddress);
    case PROC_DUMP:
        if (header.version == PMAP_VERSION)
            return Dump(header.xid, registrations, count);
        // Versions 3 and 4 lay their list out differently, so Dump's entries do not fit there and
        // the call ends as PROC_UNAVAIL.
        break;
    default:
        break;
    }
    return ErrorReply(header.xid, RPC_PROC_UNAVAIL);
}

}  // namespace vxi11
