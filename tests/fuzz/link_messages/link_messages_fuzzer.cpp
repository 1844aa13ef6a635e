// The link's message checks on arbitrary bytes, as either end receives them: the bytes are read
// as a request, as the reply to a fixed request (a DAStart with sequence 7), and refused with the
// header they begin with. Besides the sanitizers' checks, each answer must agree with a plain
// reading of the fields, and a refused message must leave the output untouched.
#include "link_protocol.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

template <class T>
T At(const uint8_t* data, std::size_t offset)
{
    T value;
    std::memcpy(&value, data + offset, sizeof value);
    return value;
}

// What the checks should say of a whole message of the expected size, read field by field.
LinkCheck ReferenceCheck(const uint8_t* data, std::size_t size, std::size_t expected, uint32_t magic)
{
    if (size != expected)
        return LinkCheck::WrongLength;
    if (At<uint32_t>(data, 0) != magic)
        return LinkCheck::BadMagic;
    if (At<uint16_t>(data, 4) != LINK_VERSION)
        return LinkCheck::BadVersion;
    if (At<uint32_t>(data, 8) != expected)
        return LinkCheck::BadSize;
    return LinkCheck::Ok;
}

// A message read as valid is copied whole into out; otherwise out keeps its fill byte throughout.
void CheckCopiedOrUntouched(LinkCheck check, const void* out, std::size_t size, const uint8_t* data, uint8_t fill)
{
    if (check == LinkCheck::Ok) {
        Check(std::memcmp(out, data, size) == 0);
        return;
    }
    const uint8_t* bytes = static_cast<const uint8_t*>(out);
    for (std::size_t i = 0; i < size; ++i)
        Check(bytes[i] == fill);
}

void CheckRequest(const uint8_t* data, std::size_t size)
{
    LinkRequest out;
    std::memset(&out, 0xA5, sizeof out);
    const LinkCheck check = ReadRequest(data, size, out);
    LinkCheck expected = ReferenceCheck(data, size, sizeof(LinkRequest), LINK_REQUEST_MAGIC);
    if (expected == LinkCheck::Ok) {
        const uint16_t kind = At<uint16_t>(data, 6);
        if (kind < LINK_KIND_FIRST || kind > LINK_KIND_LAST)
            expected = LinkCheck::BadKind;
    }
    Check(check == expected);
    CheckCopiedOrUntouched(check, &out, sizeof out, data, 0xA5);
}

void CheckReply(const uint8_t* data, std::size_t size)
{
    const LinkRequest request = MakeRequest(LinkKind::DAStart, 7);
    LinkReply out;
    std::memset(&out, 0x5A, sizeof out);
    const LinkCheck check = ReadReply(data, size, request.header, out);
    LinkCheck expected = ReferenceCheck(data, size, sizeof(LinkReply), LINK_REPLY_MAGIC);
    if (expected == LinkCheck::Ok && (At<uint16_t>(data, 6) != request.header.kind || At<uint32_t>(data, 12) != 7))
        expected = LinkCheck::Mismatch;
    Check(check == expected);
    CheckCopiedOrUntouched(check, &out, sizeof out, data, 0x5A);
}

void CheckRefusal(const uint8_t* data, std::size_t size)
{
    const LinkReply reply = MakeRefusal(data, size, 0x203);
    Check(reply.header.magic == LINK_REPLY_MAGIC && reply.header.version == LINK_VERSION);
    Check(reply.header.size == sizeof(LinkReply) && reply.status == 0x203 && reply.handle == 0);
    Check(reply.mailbox == 0 && reply.mailboxRequestReady == 0 && reply.mailboxReplyReady == 0);
    const bool echoes = size >= sizeof(LinkHeader) && At<uint32_t>(data, 0) == LINK_REQUEST_MAGIC;
    Check(reply.header.kind == (echoes ? At<uint16_t>(data, 6) : 0));
    Check(reply.header.sequence == (echoes ? At<uint32_t>(data, 12) : 0));
    // A refusal is itself a well-formed reply to whatever it echoes.
    LinkReply read;
    Check(ReadReply(&reply, sizeof reply, reply.header, read) == LinkCheck::Ok);
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    // A copy the size of the input exactly, so that any read past it is caught.
    uint8_t* bytes = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (size != 0)
        std::memcpy(bytes, data, size);
    CheckRequest(bytes, size);
    CheckReply(bytes, size);
    CheckRefusal(bytes, size);
    std::free(bytes);
    return 0;
}
