// Checking of received messages: only a whole message of the right direction, version, size and
// kind is taken, and a reply only for the request it answers.
#include "link_protocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

namespace {

// Copies an object's raw bytes, so that a case can damage or resize a message and two records can
// be compared whole.
std::vector<uint8_t> Bytes(const void* message, size_t size)
{
    const uint8_t* p = static_cast<const uint8_t*>(message);
    return std::vector<uint8_t>(p, p + size);
}

struct RequestCase {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> spoil;
    LinkCheck expected;
};

TEST(LinkProtocol, RequestChecks)
{
    // The cases poke the little-endian header by offset: magic in bytes 0 to 3, version from 4,
    // kind in 6 and 7, size in 8 to 11. Setting byte 11 to 0x7F makes the size at least
    // 0x7F000000. Setting byte 7 to 1 leaves the low byte of a valid kind in place, so a check of
    // that byte alone would pass it.
    const RequestCase cases[] = {
        {"intact", [](std::vector<uint8_t>&) {}, LinkCheck::Ok},
        {"empty", [](std::vector<uint8_t>& m) { m.clear(); }, LinkCheck::WrongLength},
        {"header only", [](std::vector<uint8_t>& m) { m.resize(sizeof(LinkHeader)); }, LinkCheck::WrongLength},
        {"one byte short", [](std::vector<uint8_t>& m) { m.pop_back(); }, LinkCheck::WrongLength},
        {"one byte long", [](std::vector<uint8_t>& m) { m.push_back(0); }, LinkCheck::WrongLength},
        {"reply magic", [](std::vector<uint8_t>& m) { std::memcpy(m.data(), &LINK_REPLY_MAGIC, 4); }, LinkCheck::BadMagic},
        {"zero magic", [](std::vector<uint8_t>& m) { std::memset(m.data(), 0, 4); }, LinkCheck::BadMagic},
        {"next version", [](std::vector<uint8_t>& m) { m[4] = LINK_VERSION + 1; }, LinkCheck::BadVersion},
        {"size field short", [](std::vector<uint8_t>& m) { m[8] -= 1; }, LinkCheck::BadSize},
        {"size field huge", [](std::vector<uint8_t>& m) { m[11] = 0x7F; }, LinkCheck::BadSize},
        {"kind 0", [](std::vector<uint8_t>& m) { m[6] = 0; m[7] = 0; }, LinkCheck::BadKind},
        {"kind past the last", [](std::vector<uint8_t>& m) { m[6] = LINK_KIND_LAST + 1; m[7] = 0; }, LinkCheck::BadKind},
        {"kind in the high byte", [](std::vector<uint8_t>& m) { m[7] = 1; }, LinkCheck::BadKind},
    };
    for (const RequestCase& c : cases) {
        LinkRequest request = MakeRequest(LinkKind::DAStart, 42);
        request.mask = 3;
        std::vector<uint8_t> message = Bytes(&request, sizeof request);
        c.spoil(message);
        LinkRequest out{};
        // Differs from the 3 in the request, so a copied mask shows up in the check below.
        out.mask = 0xAA;
        EXPECT_EQ(ReadRequest(message.data(), message.size(), out), c.expected) << c.what;
        if (c.expected == LinkCheck::Ok) {
            EXPECT_EQ(std::memcmp(&out, &request, sizeof out), 0) << c.what;
        } else {
            EXPECT_EQ(out.mask, 0xAAu) << c.what << ": a refused message must not be copied";
        }
    }
    LinkRequest out;
    // The length given is right, so only a test of the pointer itself can refuse this call; it
    // counts as WrongLength too.
    EXPECT_EQ(ReadRequest(nullptr, sizeof(LinkRequest), out), LinkCheck::WrongLength);
}

TEST(LinkProtocol, ReplyMustAnswerItsRequest)
{
    const LinkRequest request = MakeRequest(LinkKind::DASetCycle, 7);
    struct Case {
        const char* what;
        std::function<void(LinkReply&)> spoil;
        // Bytes taken off the length passed to ReadReply; the reply object itself stays whole.
        size_t trim;
        LinkCheck expected;
    };
    // The last three replies pass the format checks but belong to some other call: another kind,
    // sequence 6 against the request's 7, or an error reply built without the request's header.
    // They give Mismatch.
    const Case cases[] = {
        {"intact", [](LinkReply&) {}, 0, LinkCheck::Ok},
        {"truncated", [](LinkReply&) {}, 1, LinkCheck::WrongLength},
        {"request magic", [](LinkReply& r) { r.header.magic = LINK_REQUEST_MAGIC; }, 0, LinkCheck::BadMagic},
        {"other version", [](LinkReply& r) { r.header.version = 0; }, 0, LinkCheck::BadVersion},
        {"size field", [](LinkReply& r) { r.header.size = sizeof(LinkRequest); }, 0, LinkCheck::BadSize},
        {"other kind", [](LinkReply& r) { r.header.kind = uint16_t(LinkKind::DAStop); }, 0, LinkCheck::Mismatch},
        {"earlier sequence", [](LinkReply& r) { r.header.sequence = 6; }, 0, LinkCheck::Mismatch},
        {"error reply without header", [](LinkReply& r) { r = MakeErrorReply(0x203); }, 0, LinkCheck::Mismatch},
    };
    for (const Case& c : cases) {
        LinkReply reply = MakeReply(request.header);
        // Not zero, so the status of a zeroed out cannot pass for a copied one.
        reply.status = 0x105;
        c.spoil(reply);
        LinkReply out{};
        EXPECT_EQ(ReadReply(&reply, sizeof reply - c.trim, request.header, out), c.expected) << c.what;
        if (c.expected == LinkCheck::Ok) {
            EXPECT_EQ(out.status, 0x105) << c.what;
        }
    }
}

// The state query's channel record: every field of a channel's settings survives the trip, and
// the receiver works the rates out from the timer fields only when they make a timer.
TEST(LinkProtocol, ChannelRecordCarriesTheSettingsBothWays)
{
    vmod::ModuleChannelState sent;
    sent.running = true;
    sent.timerSet = true;
    sent.clockSelect = 3;
    // One more than 16 bits can hold: a narrowed count field would turn it into 0.
    sent.count = 65536;
    sent.parmSet = true;
    sent.address = 0xFFDEBC;
    sent.length = 100;
    sent.step = 1;
    sent.level = 200;
    vmod::SetRates(sent);
    // Clock select 3 divides 25 MHz by 2^3 = 8, and 3125000 / 65536 is about 47.68 samples a
    // second. The output frequency is a hundredth of that, about 0.477 Hz.
    EXPECT_DOUBLE_EQ(sent.sampleRateHz, 25e6 / 8 / 65536);
    EXPECT_DOUBLE_EQ(sent.outputFrequencyHz, 25e6 / 8 / 65536 / 100);

    const LinkChannelState record = ToLinkChannelState(sent);
    // Starts zeroed, so the byte comparison also demands 0 in record fields not set here.
    LinkChannelState expected{};
    expected.running = 1;
    expected.timerSet = 1;
    expected.parmSet = 1;
    expected.level = 200;
    expected.clockSelect = 3;
    expected.count = 65536;
    expected.address = 0xFFDEBC;
    expected.length = 100;
    expected.step = 1;
    EXPECT_EQ(Bytes(&record, sizeof record), Bytes(&expected, sizeof expected));

    const vmod::ModuleChannelState received = FromLinkChannelState(record);
    EXPECT_EQ(received.running, sent.running);
    EXPECT_EQ(received.timerSet, sent.timerSet);
    EXPECT_EQ(received.clockSelect, sent.clockSelect);
    EXPECT_EQ(received.count, sent.count);
    // Exact equality holds because the receiver works the rates out again from the same integers.
    EXPECT_EQ(received.sampleRateHz, sent.sampleRateHz);
    EXPECT_EQ(received.outputFrequencyHz, sent.outputFrequencyHz);
    EXPECT_EQ(received.parmSet, sent.parmSet);
    EXPECT_EQ(received.address, sent.address);
    EXPECT_EQ(received.length, sent.length);
    EXPECT_EQ(received.step, sent.step);
    EXPECT_EQ(received.level, sent.level);

    struct Case {
        const char* what;
        uint8_t timerSet;
        uint8_t clockSelect;
        int32_t count;
        double sampleRateHz;
    };
    // The rate is 25 MHz / 2^clockSelect / count: 25000000 / 250 = 100000, and 25000000 / 2 / 1 =
    // 12500000. Settings that make no timer must give 0, not a division by zero or a negative
    // rate. Select 4 is just past the 3 accepted above.
    const Case cases[] = {
        {"1 kHz sine's timer", 1, 0, 250, 100000.0},
        {"timer flag any nonzero", 7, 1, 1, 12500000.0},
        {"timer not set", 0, 0, 250, 0.0},
        {"count 0", 1, 0, 0, 0.0},
        {"negative count", 1, 0, -5, 0.0},
        {"clock select 4", 1, 4, 1, 0.0},
    };
    for (const Case& c : cases) {
        LinkChannelState in{};
        in.timerSet = c.timerSet;
        in.clockSelect = c.clockSelect;
        in.count = c.count;
        const vmod::ModuleChannelState out = FromLinkChannelState(in);
        EXPECT_EQ(out.sampleRateHz, c.sampleRateHz) << c.what;
        // The record's length stays 0 here, yet a hundredth of the rate is expected, so the
        // divisor does not come from length.
        EXPECT_EQ(out.outputFrequencyHz, c.sampleRateHz / 100) << c.what;
    }
}

}  // namespace
