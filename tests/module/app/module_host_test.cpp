// The program's request handling without the pipe: which connection a handle belongs to, what
// happens when that connection goes, requests whose fields do not fit the library's types, and
// the scope picture the window draws.
#include "module_host.h"
#include "scope_picture.h"

#include "channel_output.h"
#include "wave_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace vmod;

namespace {

// Connection ids are picked by the test. The host sees only the number passed to Handle and
// Disconnected, so two numbers are enough to play two clients without a pipe.
constexpr ConnectionId FIRST = 1;
constexpr ConnectionId SECOND = 2;

// Each test gets a fresh host whose clock is now_. Time stands still until a test adds to now_, so
// states and traces are exact and need no sleeping.
class HostTest : public testing::Test {
protected:
    // Sends one request through the host and checks that the reply echoes its sequence number and
    // kind, for refused requests too. The status is left to the caller, since many tests expect an
    // error.
    LinkReply Call(ConnectionId connection, LinkKind kind, const std::function<void(LinkRequest&)>& fill = {})
    {
        // The number is raised before use, so the first request carries 1 and sequence_ still
        // holds the sent value when the reply is compared with it.
        LinkRequest request = MakeRequest(kind, ++sequence_);
        if (fill)
            fill(request);
        LinkReply reply = host_.Handle(request, connection);
        EXPECT_EQ(reply.header.sequence, sequence_);
        EXPECT_EQ(reply.header.kind, uint16_t(kind));
        return reply;
    }
    // A refused open shows as handle 0, so callers compare with 0 instead of reading the status.
    DeviceHandle Open(ConnectionId connection) { return Call(connection, LinkKind::Open).handle; }
    Status Initialize(ConnectionId connection, DeviceHandle h)
    {
        return Call(connection, LinkKind::Initialize, [&](LinkRequest& r) { r.handle = h; }).status;
    }
    // Plays a 1 kHz table (count 250 at select 0) from channel 0's buffer.
    void PlaySine(ConnectionId connection, DeviceHandle h)
    {
        SampleTable table;
        BuildWaveTable(WAVE_SINE, table);
        // Sets the handle before the step's own fields and hands back the status. The ASSERT lines
        // below leave only PlaySine on failure; the calling test carries on.
        auto with = [&](LinkKind kind, const std::function<void(LinkRequest&)>& fill) {
            return Call(connection, kind, [&](LinkRequest& r) { r.handle = h; fill(r); }).status;
        };
        // The wire carries the count less one: 249 means 250 ticks per sample. At 25,000,000 ticks
        // a second and 100 samples per period that gives 1000 Hz.
        ASSERT_EQ(with(LinkKind::DASetCycle, [](LinkRequest& r) { r.countMinusOne = 249; }), STATUS_OK);
        ASSERT_EQ(with(LinkKind::PortBWrite, [&](LinkRequest& r) {
                      r.address = SampleBufferAddress(0); r.length = 100; r.width = 1; r.hasData = 1;
                      std::copy(table.begin(), table.end(), r.data); }), STATUS_OK);
        ASSERT_EQ(with(LinkKind::DASetParm, [](LinkRequest& r) {
                      r.address = SampleBufferAddress(0); r.length = 100; r.step = 1; }), STATUS_OK);
        ASSERT_EQ(with(LinkKind::DAStart, [](LinkRequest& r) { r.mask = 1; }), STATUS_OK);
    }

    // Declared before host_, so it is already set should the host read its clock while being
    // built.
    Ticks now_ = 1000;
    uint32_t sequence_ = 0;
    ModuleHost host_{[this] { return now_; }};
};

TEST_F(HostTest, HandleBelongsToTheConnectionThatOpened)
{
    DeviceHandle h = Open(FIRST);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(Open(SECOND), 0u) << "one open at a time";
    EXPECT_EQ(Initialize(SECOND, h), ERR_NOT_OPEN) << "another connection may not use the handle";
    EXPECT_EQ(Initialize(FIRST, h), STATUS_OK);
    // A number that was not handed out fails even on the owning connection: the handle must match
    // exactly, not just the connection.
    EXPECT_EQ(Initialize(FIRST, h + 1), ERR_NOT_OPEN);

    host_.Disconnected(SECOND);
    EXPECT_EQ(Initialize(FIRST, h), STATUS_OK) << "a bystander leaving changes nothing";
    EXPECT_TRUE(host_.HeldOpen());

    EXPECT_EQ(Call(FIRST, LinkKind::Close, [&](LinkRequest& r) { r.handle = h; }).status, STATUS_OK);
    DeviceHandle next = Open(SECOND);
    EXPECT_NE(next, 0u);
    // The new handle must differ from the closed one. If the number came round again, a client
    // still holding the old one could reach the new owner's session.
    EXPECT_NE(next, h);
    EXPECT_EQ(Initialize(FIRST, h), ERR_NOT_OPEN) << "a closed handle stays dead";
}

TEST_F(HostTest, LosingTheOwnerFreesTheHandleAndKeepsPlaying)
{
    DeviceHandle h = Open(FIRST);
    PlaySine(FIRST, h);
    // A hundredth of a second is 250,000 ticks, ten periods of the sine, so the owner is lost in
    // the middle of playback.
    now_ += TICKS_PER_SECOND / 100;
    host_.Disconnected(FIRST);
    EXPECT_FALSE(host_.HeldOpen());
    EXPECT_EQ(Initialize(FIRST, h), ERR_NOT_OPEN);

    DeviceHandle other = Open(SECOND);
    EXPECT_NE(other, 0u);
    // Running is still 1 after the owner has gone and a second client has opened: neither event
    // stops the channel.
    LinkReply state = Call(SECOND, LinkKind::QueryState);
    EXPECT_EQ(state.status, STATUS_OK);
    EXPECT_EQ(state.channels[0].running, 1);
}

TEST_F(HostTest, StateQueryNeedsNoHandleAndShowsTheModule)
{
    DeviceHandle h = Open(FIRST);
    PlaySine(FIRST, h);
    // Asked by the connection that does not hold the module, and with no handle filled in.
    LinkReply reply = Call(SECOND, LinkKind::QueryState);
    ASSERT_EQ(reply.status, STATUS_OK);
    const LinkChannelState& c0 = reply.channels[0];
    EXPECT_EQ(c0.running, 1);
    EXPECT_EQ(c0.timerSet, 1);
    EXPECT_EQ(c0.parmSet, 1);
    EXPECT_EQ(c0.clockSelect, 0);
    // The state reports the full count, 250, not the 249 that was sent.
    EXPECT_EQ(c0.count, 250);
    EXPECT_EQ(c0.address, SampleBufferAddress(0));
    EXPECT_EQ(c0.length, 100);
    EXPECT_EQ(c0.step, 1);
    SampleTable sine;
    BuildWaveTable(WAVE_SINE, sine);
    EXPECT_TRUE(std::equal(sine.begin(), sine.end(), c0.buffer));
    const LinkChannelState& c1 = reply.channels[1];
    EXPECT_EQ(c1.running, 0);
    EXPECT_EQ(c1.timerSet, 0);
    EXPECT_EQ(c1.count, 0);
    EXPECT_TRUE(std::all_of(c1.buffer, c1.buffer + LINK_BUFFER_BYTES, [](uint8_t b) { return b == 0; }));
}

// Fields wider on the wire than in the library's signature, and PortBWrite's data flag and length.
TEST_F(HostTest, FieldsOutsideTheLibrarysTypes)
{
    DeviceHandle h = Open(FIRST);
    struct Case {
        const char* what;
        LinkKind kind;
        std::function<void(LinkRequest&)> fill;
        Status expected;
    };
    // The rows run in order on one host, and the checks after the loop rely on the accepted ones.
    // The oversized values would look valid if cut to the library's width: mask 0x101 would become
    // 1 and stop channel 0, and value 0x100 would become 0. They must be refused before any
    // narrowing.
    const Case cases[] = {
        {"count above 16 bits", LinkKind::DASetCycle, [](LinkRequest& r) { r.countMinusOne = 0x10000; }, ERR_MALFORMED_MESSAGE},
        {"count at 16 bits", LinkKind::DASetCycle, [](LinkRequest& r) { r.countMinusOne = 0xFFFF; r.clockSelect = 3; }, STATUS_OK},
        {"mask above 8 bits", LinkKind::DAStop, [](LinkRequest& r) { r.mask = 0x101; }, ERR_MALFORMED_MESSAGE},
        {"mask with bit 2", LinkKind::DAStop, [](LinkRequest& r) { r.mask = 4; }, ERR_BAD_MASK},
        {"value above 8 bits", LinkKind::PortWrite8, [](LinkRequest& r) { r.address = DaDataRegister(1); r.value = 0x100; }, ERR_MALFORMED_MESSAGE},
        {"value at 8 bits", LinkKind::PortWrite8, [](LinkRequest& r) { r.address = DaDataRegister(1); r.value = 0xFF; }, STATUS_OK},
        {"data flag not 0 or 1", LinkKind::PortBWrite, [](LinkRequest& r) { r.address = SAMPLE_RAM_BEGIN; r.length = 1; r.width = 1; r.hasData = 2; }, ERR_MALFORMED_MESSAGE},
        {"no data", LinkKind::PortBWrite, [](LinkRequest& r) { r.address = SAMPLE_RAM_BEGIN; r.length = 1; r.width = 1; }, ERR_NO_DATA},
        {"zero length", LinkKind::PortBWrite, [](LinkRequest& r) { r.address = SAMPLE_RAM_BEGIN; r.width = 1; r.hasData = 1; }, ERR_BAD_LENGTH},
        {"longer than a message holds", LinkKind::PortBWrite, [](LinkRequest& r) { r.address = SAMPLE_RAM_BEGIN; r.length = 100000; r.width = 1; r.hasData = 1; }, ERR_BAD_ADDRESS},
        {"longest length, bad width", LinkKind::PortBWrite, [](LinkRequest& r) { r.address = SAMPLE_RAM_BEGIN; r.length = INT32_MAX; r.width = 2; r.hasData = 1; }, ERR_UNSUPPORTED_WIDTH},
        {"all of sample RAM", LinkKind::PortBWrite, [](LinkRequest& r) { r.address = SAMPLE_RAM_BEGIN; r.length = int32_t(SAMPLE_RAM_SIZE); r.width = 1; r.hasData = 1; }, STATUS_OK},
        {"one byte past sample RAM", LinkKind::PortBWrite, [](LinkRequest& r) { r.address = SAMPLE_RAM_BEGIN; r.length = int32_t(SAMPLE_RAM_SIZE) + 1; r.width = 1; r.hasData = 1; }, ERR_BAD_ADDRESS},
    };
    for (const Case& c : cases) {
        // The handle is filled in for every row, so a refusal comes from the field under test and
        // not from a missing handle.
        LinkReply reply = Call(FIRST, c.kind, [&](LinkRequest& r) { r.handle = h; c.fill(r); });
        EXPECT_EQ(reply.status, c.expected) << c.what << ": " << StatusName(reply.status);
    }
    // Reads back what the accepted rows left behind. Count 0xFFFF plus one is 65536, which no
    // longer fits 16 bits, so the reported count has to be wider than the field it came from.
    LinkReply state = Call(FIRST, LinkKind::QueryState);
    EXPECT_EQ(state.channels[1].level, 0xFF) << "the accepted register write took effect";
    EXPECT_EQ(state.channels[0].count, 65536);
}

// A triggered trace of a steady signal stands still: pictures taken at different moments are the
// same, so the window need not draw them again.
TEST_F(HostTest, RunningTraceIsTriggeredAndStandsStill)
{
    PlaySine(FIRST, Open(FIRST));
    constexpr int COLUMNS = 300;
    // A fiftieth of a second is 20 whole periods, far more than the three the picture has to
    // cover.
    now_ += TICKS_PER_SECOND / 50;
    ChannelPicture first = TakePicture(host_, 0, COLUMNS);
    ASSERT_EQ(first.trace.size(), size_t(COLUMNS));
    EXPECT_TRUE(first.view.running);
    // Three periods are 75,000 ticks, or 250 for each of the 300 columns. The upper bound leaves
    // less than one extra tick per column for rounding.
    EXPECT_GE(first.windowTicks, 3 * 25000) << "three periods of 1 kHz";
    EXPECT_LT(first.windowTicks, 3 * 25000 + COLUMNS);
    EXPECT_NEAR(first.trace[0], 128, 10) << "starts at the rising middle";
    // Column 5 lies about 1250 ticks in, a twentieth of a period, where a rising sine is clearly
    // above its middle.
    EXPECT_GT(first.trace[5], first.trace[0]);

    // The steps add up to 1, 3002, 12252 and 30029 ticks after the first picture. None is a whole
    // number of 25,000-tick periods, so an untriggered trace would start at another phase.
    for (Ticks later : {Ticks(1), Ticks(3001), Ticks(9250), Ticks(17777)}) {
        now_ += later;
        ChannelPicture next = TakePicture(host_, 0, COLUMNS);
        EXPECT_EQ(next.trace, first.trace) << "after " << later << " more ticks";
        EXPECT_EQ(next.windowTicks, first.windowTicks);
    }
}

TEST_F(HostTest, StoppedTraceIsFlatAtTheHeldLevel)
{
    DeviceHandle h = Open(FIRST);
    PlaySine(FIRST, h);
    // 49 periods and 9567 ticks, so the stop falls inside a period and not at its start.
    now_ += 1234567;
    Call(FIRST, LinkKind::DAStop, [&](LinkRequest& r) { r.handle = h; r.mask = 1; });
    // Written after the stop, so the level to hold is this 200 and not whichever sample was
    // playing last.
    Call(FIRST, LinkKind::PortWrite8, [&](LinkRequest& r) { r.handle = h; r.address = DaDataRegister(0); r.value = 200; });
    now_ += 10;
    ChannelPicture picture = TakePicture(host_, 0, 100);
    EXPECT_FALSE(picture.view.running);
    ASSERT_EQ(picture.trace.size(), 100u);
    EXPECT_EQ(picture.trace.back(), 200);
    EXPECT_EQ(TakePicture(host_, 1, 100).trace, std::vector<uint8_t>(100, 0)) << "untouched channel rests at 0";
}

}  // namespace
