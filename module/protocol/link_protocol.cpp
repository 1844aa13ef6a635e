/*
 * Builds and checks the fixed-size messages of the link, and converts channel settings to and from
 * their wire record. The Make functions start from a zeroed struct and stamp its header, a normal
 * reply taking kind and sequence from its request. The Read functions run the shared header check,
 * then a test of their own, and copy the whole message out only when both pass, so a failure
 * leaves the caller's struct unchanged. No state is kept between calls.
 */
#include "link_protocol.h"

#include <cstring>

namespace {

LinkHeader MakeHeader(uint32_t magic, uint16_t kind, uint32_t size, uint32_t sequence)
{
    LinkHeader header{};
    header.magic = magic;
    header.version = LINK_VERSION;
    header.kind = kind;
    header.size = size;
    header.sequence = sequence;
    return header;
}

// The length test comes first because the copy below relies on it; header stays unset when it
// fails. The kind is left to the callers: a request's must be in range, a reply's must equal the
// request's.
LinkCheck CheckHeader(const void* bytes, size_t received, size_t expected, uint32_t magic, LinkHeader& header)
{
    if (bytes == nullptr || received != expected)
        return LinkCheck::WrongLength;
    // Copied rather than cast, as the bytes need not be aligned for a LinkHeader.
    std::memcpy(&header, bytes, sizeof header);
    if (header.magic != magic)
        return LinkCheck::BadMagic;
    if (header.version != LINK_VERSION)
        return LinkCheck::BadVersion;
    if (header.size != expected)
        return LinkCheck::BadSize;
    return LinkCheck::Ok;
}

}

LinkRequest MakeRequest(LinkKind kind, uint32_t sequence)
{
    LinkRequest request{};
    request.header = MakeHeader(LINK_REQUEST_MAGIC, uint16_t(kind), sizeof(LinkRequest), sequence);
    return request;
}

LinkReply MakeReply(const LinkHeader& request)
{
    LinkReply reply{};
    reply.header = MakeHeader(LINK_REPLY_MAGIC, request.kind, sizeof(LinkReply), request.sequence);
    return reply;
}

LinkReply MakeErrorReply(int32_t status)
{
    LinkReply reply{};
    // Kind 0 lies below LINK_KIND_FIRST, so ReadReply gives Mismatch for this reply against any
    // valid request.
    reply.header = MakeHeader(LINK_REPLY_MAGIC, 0, sizeof(LinkReply), 0);
    reply.status = status;
    return reply;
}

LinkReply MakeRefusal(const void* bytes, size_t received, int32_t status)
{
    LinkReply reply = MakeErrorReply(status);
    LinkHeader header;
    // A whole header is enough, even when the rest is cut short: 20 bytes can still be echoed, 15
    // cannot.
    if (bytes == nullptr || received < sizeof header)
        return reply;
    std::memcpy(&header, bytes, sizeof header);
    if (header.magic == LINK_REQUEST_MAGIC) {
        reply.header.kind = header.kind;
        reply.header.sequence = header.sequence;
    }
    return reply;
}

LinkCheck ReadRequest(const void* bytes, size_t received, LinkRequest& out)
{
    LinkHeader header;
    LinkCheck check = CheckHeader(bytes, received, sizeof(LinkRequest), LINK_REQUEST_MAGIC, header);
    if (check != LinkCheck::Ok)
        return check;
    if (header.kind < LINK_KIND_FIRST || header.kind > LINK_KIND_LAST)
        return LinkCheck::BadKind;
    std::memcpy(&out, bytes, sizeof out);
    return LinkCheck::Ok;
}

LinkCheck ReadReply(const void* bytes, size_t received, const LinkHeader& request, LinkReply& out)
{
    LinkHeader header;
    LinkCheck check = CheckHeader(bytes, received, sizeof(LinkReply), LINK_REPLY_MAGIC, header);
    if (check != LinkCheck::Ok)
        return check;
    if (header.kind != request.kind || header.sequence != request.sequence)
        return LinkCheck::Mismatch;
    std::memcpy(&out, bytes, sizeof out);
    return LinkCheck::Ok;
}

LinkChannelState ToLinkChannelState(const vmod::ModuleChannelState& settings)
{
    // Zeroing also covers the reserved bytes, so no leftover stack contents reach the other
    // process.
    LinkChannelState record{};
    record.running = settings.running;
    record.timerSet = settings.timerSet;
    record.parmSet = settings.parmSet;
    record.level = settings.level;
    record.clockSelect = uint8_t(settings.clockSelect);
    record.count = settings.count;
    record.address = settings.address;
    record.length = settings.length;
    record.step = settings.step;
    return record;
}

vmod::ModuleChannelState FromLinkChannelState(const LinkChannelState& record)
{
    vmod::ModuleChannelState settings;
    // Any non-zero flag byte counts as set, not just 1.
    settings.running = record.running != 0;
    settings.timerSet = record.timerSet != 0;
    settings.clockSelect = record.clockSelect;
    settings.count = record.count;
    settings.parmSet = record.parmSet != 0;
    settings.address = record.address;
    settings.length = record.length;
    settings.step = record.step;
    settings.level = record.level;
    // Must follow the timer fields, which it works from.
    vmod::SetRates(settings);
    return settings;
}
