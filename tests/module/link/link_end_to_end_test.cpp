// Ortelix.dll, the pipe and VirtualModule.exe together, as the panel uses them.
#include "link_test_support.h"

#include "channel_output.h"
#include "channel_state_checks.h"
#include "module_link_client.h"
#include "ortx.h"
#include "wave_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <random>

using namespace vmod;

namespace {

// Reads a channel's state without needing a handle, so it works after a close too. ASSERT macros
// cannot be used in a function that returns a value, so a failed query marks the test failed and
// the caller still goes on with the state it gets back.
ChannelState Query(int32_t channel)
{
    ChannelState state;
    EXPECT_EQ(QueryChannelState(channel, &state), STATUS_OK);
    return state;
}

// One VirtualModule.exe for the whole suite; each test leaves the module closed.
class VirtualModuleLink : public SharedVirtualModule {
protected:
    // Runs even when an ASSERT ends the test early. A test that closes the handle itself has to
    // set h_ to 0, or this would close it a second time.
    void TearDown() override
    {
        if (h_ != 0)
            ORTX_Close(h_);
    }

    DeviceHandle h_ = 0;
};

TEST_F(VirtualModuleLink, PanelSequenceReachesTheModule)
{
    h_ = ORTX_Open(0);
    ASSERT_NE(h_, 0u);
    EXPECT_EQ(ORTX_Initialize(h_), STATUS_OK);

    int32_t frequency = 1000;
    ASSERT_EQ(SetWaveOutput(h_, 0, WAVE_SINE, &frequency), STATUS_OK);
    EXPECT_EQ(frequency, 1000);
    // The call writes the frequency it reached back through the pointer, so the variable is set
    // again before it is reused.
    frequency = 1000;
    ASSERT_EQ(SetWaveOutput(h_, 1, WAVE_STOP, &frequency), STATUS_OK);

    EXPECT_TRUE(PlaysSineAt1kHzOnChannel0(Query(0)));
    SampleTable sine;
    BuildWaveTable(WAVE_SINE, sine);

    ChannelState c1 = Query(1);
    EXPECT_FALSE(c1.running);
    EXPECT_EQ(c1.level, 0);

    // A triangle on channel 1 lands in its own buffer and leaves channel 0 alone.
    frequency = 7777;
    // The in-out argument goes in as 7777 and comes back as 7813. The numbers fit a 25 MHz clock,
    // as 250 ticks times 100 samples make 1 kHz in the bench: 32 samples of 100 ticks are 3200
    // ticks, or 7812.5 Hz, rounded up.
    ASSERT_EQ(SetWaveOutput(h_, 1, WAVE_TRIANGLE, &frequency), STATUS_OK);
    EXPECT_EQ(frequency, 7813);
    c1 = Query(1);
    SampleTable triangle;
    BuildWaveTable(WAVE_TRIANGLE, triangle);
    EXPECT_TRUE(c1.running);
    // 0xFFDEBC is 0xFFDF20 less 100, so channel 1's buffer ends just where channel 0's begins. A
    // write running over its end would spoil channel 0's sine, which the last comparison below
    // would show.
    EXPECT_EQ(c1.address, 0xFFDEBCu);
    EXPECT_EQ(c1.count, 32);
    EXPECT_TRUE(std::equal(triangle.begin(), triangle.end(), c1.buffer.begin()));
    EXPECT_TRUE(std::equal(sine.begin(), sine.end(), Query(0).buffer.begin()));

    // A register write sets a stopped channel's level at once.
    ASSERT_EQ(ORTX_DAStop(h_, 2), STATUS_OK);
    ASSERT_EQ(ORTX_PortWrite8(h_, 0xFFFF9D, 77), STATUS_OK);
    EXPECT_EQ(Query(1).level, 77);

    // Closing leaves the channels as they are.
    EXPECT_EQ(ORTX_Close(h_), STATUS_OK);
    // Keeps the old value for the two refusals below, while h_ becomes 0 so that TearDown does not
    // close it again.
    DeviceHandle closed = h_;
    h_ = 0;
    EXPECT_TRUE(Query(0).running);
    EXPECT_EQ(Query(1).level, 77);
    EXPECT_EQ(ORTX_Initialize(closed), ERR_NOT_OPEN);
    EXPECT_EQ(ORTX_Close(closed), ERR_NOT_OPEN);
}

// The module's refusals come back through the DLL unchanged, in the module's order of checks.
TEST_F(VirtualModuleLink, RefusalsComeBackAsTheModuleGivesThem)
{
    h_ = ORTX_Open(0);
    ASSERT_NE(h_, 0u);
    // As long as the largest length passed below, so a call that did read its full length would
    // stay inside the array.
    const uint8_t bytes[300] = {};
    struct Case {
        const char* what;
        std::function<int32_t(DeviceHandle)> call;
        Status expected;
    };
    // Each row names the one error that must win. Mask 4 is bit 2, a third channel; 101 bytes from
    // 0xFFDF20 run one past channel 0's 100; 300 bytes from 0xFFDEBC exceed both buffers together,
    // which are 200. "width before length" is wrong in both and must report the width. 0x1FFFF9C
    // cut to 24 bits would be 0xFFFF9C, a register that can be written, so it must be refused and
    // not cut.
    const Case cases[] = {
        {"stale handle", [](DeviceHandle h) { return ORTX_DAStart(h + 1, 1); }, ERR_NOT_OPEN},
        {"no handle", [](DeviceHandle) { return ORTX_DAStop(0, 1); }, ERR_NOT_OPEN},
        {"channel 2", [](DeviceHandle h) { return ORTX_DASetCycle(h, 2, 24, 0); }, ERR_BAD_CHANNEL},
        {"clock select 4", [](DeviceHandle h) { return ORTX_DASetCycle(h, 0, 24, 4); }, ERR_BAD_CLOCK_SELECT},
        {"mask bit 2", [](DeviceHandle h) { return ORTX_DAStart(h, 4); }, ERR_BAD_MASK},
        {"step 2", [](DeviceHandle h) { return ORTX_DASetParm(h, 0, 0xFFDF20, 100, 2); }, ERR_UNSUPPORTED_STEP},
        {"no data", [](DeviceHandle h) { return ORTX_PortBWrite(h, 0xFFDF20, nullptr, 100, 1, 0); }, ERR_NO_DATA},
        {"length 0", [&](DeviceHandle h) { return ORTX_PortBWrite(h, 0xFFDF20, bytes, 0, 1, 0); }, ERR_BAD_LENGTH},
        {"past the buffer", [&](DeviceHandle h) { return ORTX_PortBWrite(h, 0xFFDF20, bytes, 101, 1, 0); }, ERR_BAD_ADDRESS},
        {"longer than memory", [&](DeviceHandle h) { return ORTX_PortBWrite(h, 0xFFDEBC, bytes, 300, 1, 0); }, ERR_BAD_ADDRESS},
        {"width before length", [&](DeviceHandle h) { return ORTX_PortBWrite(h, 0xFFDEBC, bytes, 300, 2, 0); }, ERR_UNSUPPORTED_WIDTH},
        {"above 24 bits", [](DeviceHandle h) { return ORTX_PortWrite8(h, 0x1FFFF9C, 1); }, ERR_BAD_ADDRESS},
    };
    // EXPECT lets the remaining rows run after a failure. They share one handle, so a refusal that
    // harmed the link would also upset the rows after it.
    for (const Case& c : cases)
        EXPECT_EQ(c.call(h_), c.expected) << c.what;
    EXPECT_EQ(ORTX_Initialize(h_), STATUS_OK) << "refusals leave the link working";
}

TEST_F(VirtualModuleLink, OneOpenAtATime)
{
    h_ = ORTX_Open(0);
    ASSERT_NE(h_, 0u);
    EXPECT_EQ(ORTX_Open(0), 0u) << "this process already holds it";
    EXPECT_EQ(RunOpenProbe(), PROBE_REFUSED) << "another process while it is held";
    EXPECT_EQ(ORTX_Initialize(h_), STATUS_OK) << "the refused opener took nothing away";

    // The probe is another process and can open the module only after this one has let go; the
    // last Open then depends on the probe having let go in its turn.
    ASSERT_EQ(ORTX_Close(h_), STATUS_OK);
    h_ = 0;
    EXPECT_EQ(RunOpenProbe(), PROBE_OPENED) << "another process after it was closed";
    h_ = ORTX_Open(0);
    EXPECT_NE(h_, 0u) << "and this one again after the other closed";
}

TEST_F(VirtualModuleLink, OpenerVanishingFreesTheModule)
{
    {
        // The raw pipe lives in this inner block, so its destructor is what ends the connection.
        // The DLL's Open inside the block must fail first, which shows that the handle was really
        // held.
        RawPipe raw;
        ASSERT_TRUE(raw.Connect());
        auto reply = raw.Call(MakeRequest(LinkKind::Open, 1));
        ASSERT_TRUE(reply);
        ASSERT_NE(reply->handle, 0u);
        EXPECT_EQ(ORTX_Open(0), 0u);
    }  // the pipe closes without a Close request, as when a client crashes
    Stopwatch clock;
    // The program learns of the broken connection in its own time, so the first Open may still be
    // refused. Trying every 10 ms for up to 3 s allows for that, and h_ takes the handle at once
    // so that TearDown closes it.
    while ((h_ = ORTX_Open(0)) == 0 && clock.Ms() < 3000)
        Sleep(10);
    EXPECT_NE(h_, 0u);
}

TEST_F(VirtualModuleLink, MalformedMessagesGetAnErrorAndServingGoesOn)
{
    // A fixed seed gives the same garbage on every run, so a failure can be repeated.
    std::mt19937 random(12345);
    // Makes a well-formed request, lets spoil change it, and returns its bytes. As the rest stays
    // valid, the changed field alone must cause the refusal. The sequence 0x5150 is easy to
    // recognise when a reply echoes it.
    auto request = [](LinkKind kind, const std::function<void(LinkRequest&)>& spoil = {}) {
        LinkRequest r = MakeRequest(kind, 0x5150);
        if (spoil)
            spoil(r);
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&r);
        return std::vector<uint8_t>(p, p + sizeof r);
    };
    std::vector<uint8_t> garbage(sizeof(LinkRequest));
    for (uint8_t& b : garbage)
        b = uint8_t(random());
    // Begins with a valid request, so only the length is wrong. It must be refused as one message:
    // if the surplus were answered separately, that extra reply would be taken for the next
    // case's.
    std::vector<uint8_t> oversized = request(LinkKind::QueryState);
    oversized.resize(3 * sizeof(LinkRequest) + 7, 0xEE);
    std::vector<uint8_t> truncated = request(LinkKind::QueryState);
    truncated.pop_back();
    std::vector<uint8_t> headerOnly = request(LinkKind::Open);
    headerOnly.resize(sizeof(LinkHeader));

    struct Case {
        const char* what;
        std::vector<uint8_t> message;
        bool echoes;  // whether the header could be read, so the reply names the request
    };
    // The reply echoes the sequence when a whole header with the request magic arrived, even if
    // version, size or kind is wrong; otherwise it carries 0. The count 0x12345 would become
    // 0x2345 if cut to 16 bits. That row expects a malformed message although this connection
    // opened no handle, so the form is checked before the handle.
    const Case cases[] = {
        {"one byte", {0x56}, false},
        {"header only", headerOnly, true},
        {"one byte short", truncated, true},
        {"three messages long", oversized, true},
        {"garbage", garbage, false},
        {"reply magic", request(LinkKind::QueryState, [](LinkRequest& r) { r.header.magic = LINK_REPLY_MAGIC; }), false},
        {"other version", request(LinkKind::QueryState, [](LinkRequest& r) { r.header.version = 9; }), true},
        {"size field", request(LinkKind::QueryState, [](LinkRequest& r) { r.header.size = 16; }), true},
        {"kind 0", request(LinkKind::QueryState, [](LinkRequest& r) { r.header.kind = 0; }), true},
        {"kind 200", request(LinkKind::QueryState, [](LinkRequest& r) { r.header.kind = 200; }), true},
        {"count above 16 bits", request(LinkKind::DASetCycle, [](LinkRequest& r) { r.countMinusOne = 0x12345; }), true},
    };
    // One connection carries all the cases, so each reply also shows that the message before it
    // did not end the service.
    RawPipe raw;
    ASSERT_TRUE(raw.Connect());
    for (const Case& c : cases) {
        ASSERT_TRUE(raw.Send(c.message.data(), c.message.size())) << c.what;
        auto bytes = raw.Receive();
        ASSERT_TRUE(bytes) << c.what << ": no reply";
        // Has to stop the test on a wrong size, since the copy below reads a full LinkReply from
        // these bytes.
        ASSERT_EQ(bytes->size(), sizeof(LinkReply)) << c.what;
        LinkReply reply;
        std::memcpy(&reply, bytes->data(), sizeof reply);
        EXPECT_EQ(reply.header.magic, LINK_REPLY_MAGIC) << c.what;
        EXPECT_EQ(reply.status, ERR_MALFORMED_MESSAGE) << c.what << ": " << StatusName(reply.status);
        EXPECT_EQ(reply.header.sequence, c.echoes ? 0x5150u : 0u) << c.what;
    }
    // The same connection, and the DLL on another, are still served.
    auto state = raw.Call(MakeRequest(LinkKind::QueryState, 99));
    ASSERT_TRUE(state);
    EXPECT_EQ(state->status, STATUS_OK);
    h_ = ORTX_Open(0);
    ASSERT_NE(h_, 0u);
    EXPECT_EQ(ORTX_Initialize(h_), STATUS_OK);
}

// Clients that connect and say nothing, or never read their reply, do not hold up the others.
TEST_F(VirtualModuleLink, IdleClientsDoNotBlockOthers)
{
    RawPipe silent, deaf;
    ASSERT_TRUE(silent.Connect());
    ASSERT_TRUE(deaf.Connect());
    // Requests until the pipe is full both ways: the program is left with a reply it cannot write.
    LinkRequest query = MakeRequest(LinkKind::QueryState, 1);
    // The replies are left unread, so they pile up until the program cannot write the next one and
    // stops reading; then a Send fails after 200 ms and ends the loop. Reaching 64 would mean that
    // the blocked state was not produced and the rest proves nothing.
    int sent = 0;
    while (sent < 64 && deaf.Send(&query, sizeof query, 200))
        ++sent;
    ASSERT_GT(sent, 0);
    ASSERT_LT(sent, 64) << "the pipe never filled";

    h_ = ORTX_Open(0);
    ASSERT_NE(h_, 0u);
    // Both bad clients are still connected here. Twenty calls in a row and a query on a connection
    // of its own must get through beside them.
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(ORTX_DAStop(h_, 3), STATUS_OK) << "call " << i;
    ChannelState state;
    EXPECT_EQ(QueryChannelState(0, &state), STATUS_OK);
}

// Each test starts its own program, since each ends it.
class VirtualModuleLifetime : public testing::Test {
protected:
    // Runs before the members are destroyed, so the handle is closed while module_ still exists.
    void TearDown() override
    {
        if (h_ != 0)
            ORTX_Close(h_);
    }
    VirtualModuleProcess module_;
    DeviceHandle h_ = 0;
};

TEST_F(VirtualModuleLifetime, KilledProgramMakesEveryCallFailFast)
{
    ASSERT_EQ(module_.Start(), STATUS_OK);
    h_ = ORTX_Open(0);
    ASSERT_NE(h_, 0u);
    int32_t frequency = 440;
    // A complete operation first shows that the link worked, so the failures below come from the
    // kill.
    ASSERT_EQ(SetWaveOutput(h_, 0, WAVE_SQUARE, &frequency), STATUS_OK);

    module_.Kill();
    const uint8_t table[100] = {};
    // The arguments are valid, so the dead link is the one reason left for a failure. The same
    // handle is used throughout: the first call discovers the loss, and the later ones must report
    // it just as quickly without a new timeout.
    const std::function<int32_t()> calls[] = {
        [&] { return ORTX_Initialize(h_); },
        [&] { return ORTX_DASetCycle(h_, 0, 249, 0); },
        [&] { return ORTX_PortBWrite(h_, 0xFFDF20, table, 100, 1, 0); },
        [&] { return ORTX_DASetParm(h_, 0, 0xFFDF20, 100, 1); },
        [&] { return ORTX_DAStart(h_, 1); },
        [&] { return ORTX_DAStop(h_, 1); },
        [&] { return ORTX_PortWrite8(h_, 0xFFFF9C, 0); },
    };
    for (const auto& call : calls) {
        Stopwatch clock;
        EXPECT_EQ(call(), ERR_LINK_LOST);
        EXPECT_LT(clock.Ms(), 500.0);
    }
    frequency = 440;
    EXPECT_EQ(SetWaveOutput(h_, 0, WAVE_SINE, &frequency), ERR_LINK_LOST);
    // The close reports failure but still gives up the handle on the DLL's side: the Open after
    // the restart succeeds without another close.
    EXPECT_NE(ORTX_Close(h_), STATUS_OK) << "a close that could not reach the module is no success";
    h_ = 0;

    Stopwatch clock;
    EXPECT_EQ(ORTX_Open(0), 0u) << "nothing to open";
    EXPECT_LT(clock.Ms(), 500.0);

    ASSERT_EQ(module_.Start(), STATUS_OK);
    h_ = ORTX_Open(0);
    EXPECT_NE(h_, 0u) << "a new program is reached after the old one died";
}

TEST_F(VirtualModuleLifetime, ClosedProgramEndsCleanlyAndTheLinkReportsIt)
{
    ASSERT_EQ(module_.Start(), STATUS_OK);
    h_ = ORTX_Open(0);
    ASSERT_NE(h_, 0u);
    // Unlike Kill, this lets the program end by itself, which the exit code 0 confirms. The handle
    // is still open in the DLL, so the next call has to find out that the other end is gone.
    module_.Stop();
    EXPECT_EQ(module_.ExitCode(), 0u);
    EXPECT_EQ(ORTX_Initialize(h_), ERR_LINK_LOST);
    ChannelState state;
    EXPECT_EQ(QueryChannelState(0, &state), ERR_LINK_LOST);
}

TEST_F(VirtualModuleLifetime, SecondCopyGivesWayToTheFirst)
{
    ASSERT_EQ(module_.Start(), STATUS_OK);
    VirtualModuleProcess second;
    // The first copy is already serving, so the second must not start. Its exit code 2 tells this
    // case from a normal end, which gives 0.
    EXPECT_NE(second.Start(), STATUS_OK);
    EXPECT_EQ(second.ExitCode(), 2u);
    h_ = ORTX_Open(0);
    EXPECT_NE(h_, 0u) << "the first copy still serves";
}

}  // namespace

namespace {

LinkRequest OpenWithMailbox()
{
    LinkRequest open = MakeRequest(LinkKind::Open, 1);
    open.flags = LINK_OPEN_WANTS_MAILBOX;
    return open;
}

// Connects raw and opens with a mailbox. The program frees the handle of a client that went away
// (as the previous test's did) once it sees that connection end, so a refusal is retried for a
// while.
std::optional<LinkReply> OpenRawWithMailbox(RawPipe& raw)
{
    Stopwatch clock;
    for (;;) {
        if (raw.Connect()) {
            auto open = raw.Call(OpenWithMailbox());
            if (open && open->handle != 0)
                return open;
        }
        // Drops a connection whose Open was refused, so the next round starts with a new one. The
        // time is checked after the attempt, so at least one is made.
        raw.Close();
        if (clock.Ms() > 3000)
            return std::nullopt;
        Sleep(10);
    }
}

// The mailbox of a raw client's Open, mapped in this process.
class RawMailbox {
public:
    // The reply carries the handles as 32-bit numbers that are already valid in this process. This
    // object takes them over and closes them in its destructor. If there is no section or mapping
    // fails, box_ stays null, and Post may not be called, since it does not check; tests ask
    // Mapped first.
    explicit RawMailbox(const LinkReply& open)
        : section_(HANDLE(uintptr_t(open.mailbox))),
          requestReady_(HANDLE(uintptr_t(open.mailboxRequestReady))),
          replyReady_(HANDLE(uintptr_t(open.mailboxReplyReady)))
    {
        if (section_)
            box_ = static_cast<LinkMailbox*>(MapViewOfFile(section_, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(LinkMailbox)));
    }
    ~RawMailbox()
    {
        if (box_)
            UnmapViewOfFile(box_);
        for (HANDLE h : {section_, requestReady_, replyReady_})
            if (h)
                CloseHandle(h);
    }
    bool Mapped() const { return box_ != nullptr; }

    // Puts raw bytes in as the request and waits up to timeoutMs for the answer.
    std::optional<LinkReply> Post(const void* bytes, size_t size, DWORD timeoutMs = 2000)
    {
        // This counter belongs to the mailbox and starts at 1001; it is separate from the sequence
        // in the request's header, which the reply echoes.
        const uint32_t sequence = ++sequence_;
        // Clears what the previous request left, so a shorter one is not completed by old bytes.
        std::memset(&box_->request, 0, sizeof box_->request);
        std::memcpy(&box_->request, bytes, std::min(size, sizeof box_->request));
        // The number is stored after the bytes are in place, because it tells the program that a
        // request is ready; stored earlier, it could expose a half-written one. The event follows
        // to wake a program that has gone to sleep.
        box_->posted.store(sequence);
        SetEvent(requestReady_);
        Stopwatch clock;
        // Polls the answered number and does not wait on the reply event. The reply is copied only
        // once that number matches, so an earlier answer is not mistaken for this one.
        while (box_->answered.load() != sequence) {
            if (clock.Ms() > timeoutMs)
                return std::nullopt;
            Sleep(1);
        }
        LinkReply reply;
        std::memcpy(&reply, &box_->reply, sizeof reply);
        return reply;
    }

private:
    HANDLE section_, requestReady_, replyReady_;
    LinkMailbox* box_ = nullptr;
    uint32_t sequence_ = 1000;
};

TEST_F(VirtualModuleLink, MailboxChecksWhatItIsGivenAndKeepsServing)
{
    RawPipe raw;
    auto open = OpenRawWithMailbox(raw);
    ASSERT_TRUE(open) << "no handle within 3 s";
    RawMailbox box(*open);
    ASSERT_TRUE(box.Mapped()) << "the Open's reply offers a mailbox";

    std::vector<uint8_t> garbage(sizeof(LinkRequest), 0xA5);
    LinkRequest badMagic = MakeRequest(LinkKind::DAStop, 5);
    badMagic.header.magic = LINK_REPLY_MAGIC;
    LinkRequest open2 = MakeRequest(LinkKind::Open, 6);
    LinkRequest close = MakeRequest(LinkKind::Close, 7);
    // Carries the live handle, so the refusal is due to the kind: a Close is not accepted through
    // the mailbox. The DAStop below uses the same handle and succeeds, which shows that the
    // refused Close changed nothing.
    close.handle = open->handle;
    struct Case {
        const char* what;
        const void* bytes;
        size_t size;
    };
    const Case cases[] = {
        {"garbage", garbage.data(), garbage.size()},
        {"reply magic", &badMagic, sizeof badMagic},
        {"an Open", &open2, sizeof open2},
        {"a Close", &close, sizeof close},
    };
    for (const Case& c : cases) {
        auto reply = box.Post(c.bytes, c.size);
        ASSERT_TRUE(reply) << c.what << ": no answer";
        EXPECT_EQ(reply->status, ERR_MALFORMED_MESSAGE) << c.what;
    }
    LinkRequest stop = MakeRequest(LinkKind::DAStop, 8);
    stop.handle = open->handle;
    stop.mask = 3;
    auto reply = box.Post(&stop, sizeof stop);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, STATUS_OK);
    // The 8 is the header's own sequence, not the mailbox counter, which has passed 1000 by now.
    EXPECT_EQ(reply->header.sequence, 8u);
    EXPECT_TRUE(VirtualModuleRunning());
}

// Once its pipe connection is gone, an old mailbox drives nothing, even with the new handle.
TEST_F(VirtualModuleLink, MailboxGoesWithItsConnection)
{
    RawPipe raw;
    auto open = OpenRawWithMailbox(raw);
    ASSERT_TRUE(open) << "no handle within 3 s";
    RawMailbox box(*open);
    ASSERT_TRUE(box.Mapped());
    // Ends the connection while the section stays mapped here, so the old client can still write
    // requests into it.
    raw.Close();

    Stopwatch clock;
    while ((h_ = ORTX_Open(0)) == 0 && clock.Ms() < 3000)
        Sleep(10);
    ASSERT_NE(h_, 0u);
    int32_t frequency = 500;
    ASSERT_EQ(SetWaveOutput(h_, 0, WAVE_SQUARE, &frequency), STATUS_OK);

    LinkRequest stop = MakeRequest(LinkKind::DAStop, 2);
    // Uses the handle now in force, so a stale handle cannot be the reason for the silence. Mask 1
    // would stop channel 0, so the running square wave confirms that the request was not carried
    // out.
    stop.handle = h_;
    stop.mask = 1;
    EXPECT_FALSE(box.Post(&stop, sizeof stop, 300)) << "no one answers an old mailbox";
    EXPECT_TRUE(Query(0).running);
}

// Only an Open that asks for a mailbox is given one: no handles are put into a client that will
// not take them.
TEST_F(VirtualModuleLink, MailboxOnlyWhenAsked)
{
    RawPipe raw;
    ASSERT_TRUE(raw.Connect());
    auto open = raw.Call(MakeRequest(LinkKind::Open, 1));
    ASSERT_TRUE(open && open->handle != 0);
    EXPECT_EQ(open->mailbox, 0u);
    EXPECT_EQ(open->mailboxRequestReady, 0u);
    EXPECT_EQ(open->mailboxReplyReady, 0u);
    // Closes explicitly, so the next opener need not wait for the program to notice a lost
    // connection.
    LinkRequest close = MakeRequest(LinkKind::Close, 2);
    close.handle = open->handle;
    auto closed = raw.Call(close);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->status, STATUS_OK);
}

}  // namespace
