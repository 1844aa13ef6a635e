// Ortelix.dll against a stand-in server that is alive but silent, or answers wrongly: every
// call still returns within its time limit with a failure, and the DLL can start afresh.
#include "link_test_support.h"

#include "module_link_client.h"
#include "ortx.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>

using namespace vmod;

namespace {

// Any value but 0 would do, as 0 means a refused Open. The tests compare h_ with it to see that
// the DLL passes on the handle the server gave.
constexpr uint32_t FAKE_HANDLE = 0x77;

// Answers an Open with FAKE_HANDLE; what happens to later requests is up to each test.
bool AnswerOpen(const LinkRequest& request, std::vector<uint8_t>& reply)
{
    // False tells the fake server to send no reply, so a handler that returns this result directly
    // stays silent on other kinds.
    if (request.header.kind != uint16_t(LinkKind::Open))
        return false;
    reply = ReplyBytes(request, STATUS_OK, FAKE_HANDLE);
    return true;
}

class FakeServerLink : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(VirtualModuleRunning()) << "a virtual module is running; these tests need the pipe's name";
    }
    // A test's FakeServer is a local of the test body and is gone by now, so a handle closed here
    // has no server left to answer it.
    void TearDown() override
    {
        if (h_ != 0)
            ORTX_Close(h_);
    }
    DeviceHandle h_ = 0;
};

TEST_F(FakeServerLink, SilentServerRefusesOpenInTime)
{
    FakeServer server([](int, const LinkRequest&, std::vector<uint8_t>&) { return false; });
    ASSERT_TRUE(server.Listening());
    Stopwatch clock;
    EXPECT_EQ(ORTX_Open(0), 0u);
    EXPECT_LT(clock.Ms(), 1500.0);
    // One request means that the DLL did not repeat the unanswered Open, which would have added
    // another wait.
    EXPECT_EQ(server.Requests(), 1);
}

TEST_F(FakeServerLink, ServerFallingSilentTimesOutThenFailsAtOnce)
{
    FakeServer server([](int index, const LinkRequest& request, std::vector<uint8_t>& reply) {
        // Index 0 is the Open and gets its answer; from the next request on the server is
        // connected but silent.
        return index == 0 && AnswerOpen(request, reply);
    });
    ASSERT_TRUE(server.Listening());
    h_ = ORTX_Open(0);
    ASSERT_EQ(h_, FAKE_HANDLE);

    // The first call has to wait out its time limit. After that the DLL gives up the connection,
    // so the second fails within 50 ms without sending. The count of 2 is the Open and the
    // Initialize.
    Stopwatch first;
    EXPECT_EQ(ORTX_Initialize(h_), ERR_LINK_TIMEOUT);
    EXPECT_LT(first.Ms(), 1000.0);
    Stopwatch second;
    EXPECT_EQ(ORTX_DAStart(h_, 1), ERR_LINK_LOST) << "the connection was given up";
    EXPECT_LT(second.Ms(), 50.0);
    EXPECT_EQ(server.Requests(), 2) << "nothing more was sent after the timeout";

    EXPECT_NE(ORTX_Close(h_), STATUS_OK);
    h_ = 0;
}

// Replies that are not the answer to the request just sent are refused, and the connection dropped.
TEST_F(FakeServerLink, WrongRepliesAreRefused)
{
    struct Case {
        const char* what;
        std::function<void(const LinkRequest&, std::vector<uint8_t>&)> answer;
    };
    // Each answer starts from a correct reply and spoils one thing, apart from "empty", which
    // sends no bytes. "stale sequence" answers the request before this one, as a late reply would.
    // "other kind" claims DAStop, which is wrong because the call under test is DAStart.
    const Case cases[] = {
        {"short", [](const LinkRequest& r, std::vector<uint8_t>& m) { m = ReplyBytes(r, 0); m.resize(10); }},
        {"long", [](const LinkRequest& r, std::vector<uint8_t>& m) { m = ReplyBytes(r, 0); m.resize(m.size() + 100); }},
        {"empty", [](const LinkRequest&, std::vector<uint8_t>& m) { m.clear(); }},
        {"request magic", [](const LinkRequest& r, std::vector<uint8_t>& m) {
             m = ReplyBytes(r, 0); std::memcpy(m.data(), &LINK_REQUEST_MAGIC, 4); }},
        {"stale sequence", [](const LinkRequest& r, std::vector<uint8_t>& m) {
             LinkRequest earlier = r; --earlier.header.sequence; m = ReplyBytes(earlier, 0); }},
        {"other kind", [](const LinkRequest& r, std::vector<uint8_t>& m) {
             LinkRequest other = r; other.header.kind = uint16_t(LinkKind::DAStop); m = ReplyBytes(other, 0); }},
    };
    // A new server for each case. The Open must succeed again after the previous case broke its
    // link, which shows that the DLL carries nothing over.
    for (const Case& c : cases) {
        FakeServer server([&](int index, const LinkRequest& request, std::vector<uint8_t>& reply) {
            if (index == 0)
                return AnswerOpen(request, reply);
            c.answer(request, reply);
            return true;
        });
        ASSERT_TRUE(server.Listening()) << c.what;
        h_ = ORTX_Open(0);
        ASSERT_EQ(h_, FAKE_HANDLE) << c.what;
        Stopwatch clock;
        int32_t status = ORTX_DAStart(h_, 1);
        // An empty message may surface as a different error, so for that case any failure will do;
        // the others must be reported as malformed.
        EXPECT_TRUE(status == ERR_MALFORMED_MESSAGE || (std::strcmp(c.what, "empty") == 0 && status != STATUS_OK))
            << c.what << ": " << StatusName(status);
        EXPECT_LT(clock.Ms(), 1000.0) << c.what;
        // After a wrong reply the stream can no longer be matched to requests, so the link must
        // already be lost, whatever this second call asks.
        EXPECT_EQ(ORTX_DAStop(h_, 1), ERR_LINK_LOST) << c.what;
        ORTX_Close(h_);
        h_ = 0;
    }
}

// A mailbox that no one answers: the call ends at its time limit and the link is given up.
TEST_F(FakeServerLink, SilentMailboxTimesOut)
{
    HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(LinkMailbox), nullptr);
    HANDLE requestReady = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE replyReady = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_TRUE(section && requestReady && replyReady);
    // The DLL closes what it is given: hand it copies.
    auto copy = [](HANDLE h) {
        HANDLE out = nullptr;
        DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &out, 0, FALSE, DUPLICATE_SAME_ACCESS);
        return uint32_t(uintptr_t(out));
    };
    FakeServer server([&](int index, const LinkRequest& request, std::vector<uint8_t>& reply) {
        // Only the Open is answered over the pipe. Nothing serves the section, so a call posted
        // there gets no reply.
        if (index != 0 || !AnswerOpen(request, reply))
            return false;
        LinkReply open;
        std::memcpy(&open, reply.data(), sizeof open);
        open.mailbox = copy(section);
        open.mailboxRequestReady = copy(requestReady);
        open.mailboxReplyReady = copy(replyReady);
        std::memcpy(reply.data(), &open, sizeof open);
        return true;
    });
    ASSERT_TRUE(server.Listening());
    h_ = ORTX_Open(0);
    ASSERT_EQ(h_, FAKE_HANDLE);

    Stopwatch first;
    EXPECT_EQ(ORTX_DAStop(h_, 1), ERR_LINK_TIMEOUT);
    EXPECT_LT(first.Ms(), 1000.0);
    // The single request is the Open. A second would mean that the call had gone to the pipe, or
    // had been sent there again after the timeout.
    EXPECT_EQ(server.Requests(), 1) << "the call went to the mailbox, not the pipe";
    Stopwatch second;
    EXPECT_EQ(ORTX_DAStop(h_, 1), ERR_LINK_LOST);
    EXPECT_LT(second.Ms(), 50.0);
    ORTX_Close(h_);
    h_ = 0;
    for (HANDLE h : {section, requestReady, replyReady})
        CloseHandle(h);
}

TEST_F(FakeServerLink, RefusedOpenLeavesNothingBehind)
{
    {
        FakeServer server([](int, const LinkRequest& request, std::vector<uint8_t>& reply) {
            // STATUS_OK with handle 0 still counts as a refusal: the handle decides, not the
            // status.
            reply = ReplyBytes(request, STATUS_OK, 0);
            return true;
        });
        ASSERT_TRUE(server.Listening());
        EXPECT_EQ(ORTX_Open(0), 0u);
    }
    // The first server has ended with its block, which frees the pipe's name for this one. A
    // connection left over from the refused Open would make this Open fail.
    FakeServer server([](int, const LinkRequest& request, std::vector<uint8_t>& reply) {
        if (request.header.kind == uint16_t(LinkKind::Open))
            return AnswerOpen(request, reply);
        reply = ReplyBytes(request, STATUS_OK);
        return true;
    });
    ASSERT_TRUE(server.Listening());
    h_ = ORTX_Open(0);
    EXPECT_EQ(h_, FAKE_HANDLE);
    EXPECT_EQ(ORTX_Initialize(h_), STATUS_OK);
}

bool HandleOpen(HANDLE h)
{
    DWORD flags = 0;
    return GetHandleInformation(h, &flags) != 0;
}

// Whether handle value h still refers to the auto-reset event: a closed value may have been
// reused for another object since, so an open value alone proves nothing.
bool StillTheEvent(HANDLE h, HANDLE event)
{
    // With the event reset, a handle that is still signalled must belong to something else.
    // Setting the event through the original and seeing it through h then proves they are the same
    // object; that wait also consumes the signal.
    ResetEvent(event);
    if (!HandleOpen(h) || WaitForSingleObject(h, 0) == WAIT_OBJECT_0)
        return false;
    SetEvent(event);
    const bool same = WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
    ResetEvent(event);
    return same;
}

// Whether handle value h still refers to the section behind view.
bool StillTheSection(HANDLE h, volatile uint8_t* view)
{
    if (!HandleOpen(h))
        return false;
    auto* other = static_cast<volatile uint8_t*>(MapViewOfFile(h, FILE_MAP_READ, 0, 0, 1));
    if (other == nullptr)
        return false;
    // Writes through one view and reads through the other. Two different values are tried, since a
    // foreign section might hold the first by chance.
    view[0] = 0x5A;
    bool same = other[0] == 0x5A;
    view[0] = 0xA5;
    same = same && other[0] == 0xA5;
    UnmapViewOfFile(const_cast<uint8_t*>(other));
    return same;
}

// Returns 0 if the duplication fails, because out then stays null.
uint32_t Copy(HANDLE h)
{
    HANDLE out = nullptr;
    DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &out, 0, FALSE, DUPLICATE_SAME_ACCESS);
    return uint32_t(uintptr_t(out));
}

// A refusal that still names a mailbox: the handles it put into us are closed with the connection.
TEST_F(FakeServerLink, MailboxOfARefusedOpenIsClosed)
{
    HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(LinkMailbox), nullptr);
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_TRUE(section && event);
    uint32_t given[3] = {Copy(section), Copy(event), Copy(event)};
    // Starts at -1 to tell "no request came" from flags of 0. It is atomic because the handler has
    // to run on another thread while ORTX_Open blocks this one.
    std::atomic<int32_t> openFlags{-1};
    FakeServer server([&](int, const LinkRequest& request, std::vector<uint8_t>& reply) {
        openFlags.store(request.flags);
        reply = ReplyBytes(request, STATUS_OK, 0);
        LinkReply refused;
        std::memcpy(&refused, reply.data(), sizeof refused);
        refused.mailbox = given[0];
        refused.mailboxRequestReady = given[1];
        refused.mailboxReplyReady = given[2];
        std::memcpy(reply.data(), &refused, sizeof refused);
        return true;
    });
    ASSERT_TRUE(server.Listening());
    EXPECT_EQ(ORTX_Open(0), 0u);
    EXPECT_EQ(openFlags.load(), LINK_OPEN_WANTS_MAILBOX) << "the DLL asks for the mailbox it will use";
    // The originals are still open, so the given values can be compared with the real objects.
    // Being open is not enough to fail, as a closed value may have been reused.
    auto* view = static_cast<volatile uint8_t*>(MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, 1));
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(StillTheSection(HANDLE(uintptr_t(given[0])), view)) << "section left open";
    EXPECT_FALSE(StillTheEvent(HANDLE(uintptr_t(given[1])), event)) << "request event left open";
    EXPECT_FALSE(StillTheEvent(HANDLE(uintptr_t(given[2])), event)) << "reply event left open";
    UnmapViewOfFile(const_cast<uint8_t*>(view));
    CloseHandle(section);
    CloseHandle(event);
}

// Values that do not name a section are not the program's doing: they are left alone, and the
// calls keep to the pipe.
TEST_F(FakeServerLink, MailboxValuesThatAreNoSectionAreLeftAlone)
{
    // An event stands where the section should be, so it cannot be mapped. These are the test's
    // own handles, not copies, so a wrong close by the DLL would hit them directly.
    HANDLE mine[3] = {CreateEventW(nullptr, FALSE, FALSE, nullptr), CreateEventW(nullptr, FALSE, FALSE, nullptr),
                      CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    ASSERT_TRUE(mine[0] && mine[1] && mine[2]);
    FakeServer server([&](int, const LinkRequest& request, std::vector<uint8_t>& reply) {
        if (!AnswerOpen(request, reply)) {
            reply = ReplyBytes(request, STATUS_OK);
            return true;
        }
        LinkReply open;
        std::memcpy(&open, reply.data(), sizeof open);
        open.mailbox = uint32_t(uintptr_t(mine[0]));
        open.mailboxRequestReady = uint32_t(uintptr_t(mine[1]));
        open.mailboxReplyReady = uint32_t(uintptr_t(mine[2]));
        std::memcpy(reply.data(), &open, sizeof open);
        return true;
    });
    ASSERT_TRUE(server.Listening());
    h_ = ORTX_Open(0);
    ASSERT_EQ(h_, FAKE_HANDLE);
    EXPECT_EQ(ORTX_Initialize(h_), STATUS_OK);
    // Open and Initialize both arrived at the server, so the unusable mailbox was passed over
    // without failing the call.
    EXPECT_EQ(server.Requests(), 2) << "the call went over the pipe";
    EXPECT_EQ(ORTX_Close(h_), STATUS_OK);
    h_ = 0;
    // Checked after the Close, so handles closed at either point, on opening or on closing, would
    // be noticed.
    for (HANDLE h : mine) {
        EXPECT_TRUE(HandleOpen(h)) << "one of our own handles was closed";
        CloseHandle(h);
    }
}

TEST(LinkWithoutProgram, NothingToOpenOrQuery)
{
    ASSERT_FALSE(VirtualModuleRunning());
    Stopwatch clock;
    EXPECT_EQ(ORTX_Open(0), 0u);
    EXPECT_LT(clock.Ms(), 500.0);
    // Handle 1 was not given out by an Open, so the DLL refuses it as not open and does not report
    // a lost link.
    EXPECT_EQ(ORTX_Initialize(1), ERR_NOT_OPEN);
    ChannelState state;
    EXPECT_EQ(QueryChannelState(0, &state), ERR_LINK_LOST);
    // No program is running, yet these two report the bad argument and not a lost link, so the
    // arguments are checked before connecting.
    EXPECT_EQ(QueryChannelState(2, &state), ERR_BAD_CHANNEL);
    EXPECT_EQ(QueryChannelState(0, nullptr), ERR_NO_DATA);
}

}  // namespace
