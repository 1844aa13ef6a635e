// VirtualModule.exe under attack on its pipe: crowds of clients at once, random bytes, truncated
// and oversized messages, clients killed in the middle of a message or a call. After each attack
// the program is still running and a well-behaved client gets correct answers.
#include "link_test_support.h"

#include "channel_output.h"
#include "module_link_client.h"
#include "ortx.h"
#include "process_usage.h"
#include "wave_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace vmod;

namespace {

// Connects, retrying while every instance is busy, for up to timeoutMs.
bool ConnectPatiently(RawPipe& pipe, DWORD timeoutMs)
{
    Stopwatch clock;
    while (!pipe.Connect()) {
        if (clock.Ms() > timeoutMs)
            return false;
        Sleep(5);
    }
    return true;
}

// A reply as sent, whatever it answers.
bool AsReply(const std::vector<uint8_t>& bytes, LinkReply& reply)
{
    if (bytes.size() != sizeof reply)
        return false;
    std::memcpy(&reply, bytes.data(), sizeof reply);
    return reply.header.magic == LINK_REPLY_MAGIC && reply.header.version == LINK_VERSION && reply.header.size == sizeof reply;
}

std::vector<uint8_t> Bytes(const LinkRequest& request)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&request);
    return std::vector<uint8_t>(p, p + sizeof request);
}

// A child process of this test program running one of the attack roles below.
class AttackChild {
public:
    AttackChild(const char* role, const std::wstring& readyEvent)
    {
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring roleText(role, role + std::strlen(role));
        std::wstring commandLine = L"\"" + std::wstring(self) + L"\" --attack-child " + roleText + L" " + readyEvent;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        if (CreateProcessW(self, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info_))
            CloseHandle(info_.hThread);
    }
    ~AttackChild() { Kill(); }
    bool Started() const { return info_.hProcess != nullptr; }
    bool Running() const { return info_.hProcess && WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT; }
    // Ends the child at once, as a crash or the task manager would.
    void Kill()
    {
        if (info_.hProcess == nullptr)
            return;
        TerminateProcess(info_.hProcess, 9);
        WaitForSingleObject(info_.hProcess, 10000);
        CloseHandle(info_.hProcess);
        info_.hProcess = nullptr;
    }

private:
    PROCESS_INFORMATION info_{};
};

class ModuleUnderAttack : public SharedVirtualModule {
protected:
    // A client that keeps to the protocol gets the module and correct answers: a waveform set
    // through Ortelix.dll is what the module then holds, and both channels answer the query.
    // Each call uses another frequency, so a stale answer is not taken for a fresh one.
    static void ExpectServedCorrectly(const char* after)
    {
        SCOPED_TRACE(std::string("after ") + after);
        ASSERT_TRUE(module_->Running()) << "the module program ended";
        static int round = 0;
        ++round;
        DeviceHandle h = 0;
        Stopwatch clock;                                      // a connection the attack dropped is noticed by the program at once,
        while ((h = ORTX_Open(0)) == 0 && clock.Ms() < 5000)  // but its release may take a turn
            Sleep(10);
        ASSERT_NE(h, 0u) << "the module could not be opened";
        EXPECT_EQ(ORTX_Initialize(h), STATUS_OK);

        // Frequencies the sample timer reaches exactly.
        static const int32_t exact[] = {1000, 2000, 500, 250, 1250, 2500, 5000, 10000, 400, 800};
        const int32_t hertz = exact[round % 10];
        int32_t frequency = hertz;
        EXPECT_EQ(SetWaveOutput(h, 0, WAVE_SINE, &frequency), STATUS_OK);
        EXPECT_EQ(frequency, hertz);
        frequency = 500;
        EXPECT_EQ(SetWaveOutput(h, 1, WAVE_STOP, &frequency), STATUS_OK);

        ChannelState c0, c1;
        ASSERT_EQ(QueryChannelState(0, &c0), STATUS_OK);
        ASSERT_EQ(QueryChannelState(1, &c1), STATUS_OK);
        EXPECT_TRUE(c0.running);
        EXPECT_DOUBLE_EQ(c0.outputFrequencyHz, double(hertz));
        EXPECT_EQ(c0.address, 0xFFDF20u);
        EXPECT_EQ(c0.length, 100);
        SampleTable sine;
        BuildWaveTable(WAVE_SINE, sine);
        EXPECT_TRUE(std::equal(sine.begin(), sine.end(), c0.buffer.begin())) << "channel 0's buffer";
        EXPECT_FALSE(c1.running);
        EXPECT_EQ(c1.level, 0);
        EXPECT_EQ(ORTX_Close(h), STATUS_OK);
    }
};

// Many clients at once, more than the program has pipe instances: every one is served in turn,
// every answer is the answer to its own request, and the program's handles do not pile up.
TEST_F(ModuleUnderAttack, CrowdOfClientsIsServedInTurn)
{
    constexpr int CLIENTS = 16, SESSIONS = 8, CALLS = 10;
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, module_->ProcessId());
    ASSERT_NE(process, nullptr);
    const ProcessUsage before = ReadProcessUsage(process);
    ASSERT_TRUE(before.valid);

    std::atomic<int> answered{0}, wrong{0}, unserved{0};
    Stopwatch clock;
    std::vector<std::thread> clients;
    for (int client = 0; client < CLIENTS; ++client) {
        clients.emplace_back([&, client] {
            for (int session = 0; session < SESSIONS; ++session) {
                RawPipe pipe;
                if (!ConnectPatiently(pipe, 30000)) {
                    ++unserved;
                    continue;
                }
                for (int call = 0; call < CALLS; ++call) {
                    const uint32_t sequence = uint32_t(client << 20 | session << 10 | call);
                    auto reply = pipe.Call(MakeRequest(LinkKind::QueryState, sequence));
                    if (reply && reply->status == STATUS_OK)
                        ++answered;
                    else
                        ++wrong;
                }
            }
        });
    }
    for (std::thread& t : clients)
        t.join();
    const double ms = clock.Ms();
    std::printf("[ figures  ] %d clients x %d connections x %d calls: %d answered in %.0f ms\n",
                CLIENTS, SESSIONS, CALLS, answered.load(), ms);
    EXPECT_EQ(unserved.load(), 0) << "connections never accepted";
    EXPECT_EQ(wrong.load(), 0) << "calls without their correct answer";
    EXPECT_EQ(answered.load(), CLIENTS * SESSIONS * CALLS);

    ExpectServedCorrectly("a crowd of clients");
    // Each connection used the program's own instances and events; none is kept for it.
    const ProcessUsage after = ReadProcessUsage(process);
    ASSERT_TRUE(after.valid);
    std::printf("[ figures  ] module program: %zu handles and %zu KiB private before, %zu and %zu KiB after %d connections\n",
                before.handles, before.privateBytes / 1024, after.handles, after.privateBytes / 1024, CLIENTS * SESSIONS);
    EXPECT_GT(before.handles, 0u);
    EXPECT_LE(after.handles, before.handles + 8);
    CloseHandle(process);
}

// Random bytes of every length up to twice a request, and random fields behind a well-formed
// header: each message gets exactly one reply, to itself; the random bytes are refused.
TEST_F(ModuleUnderAttack, RandomBytesAreRefusedOneByOne)
{
    std::mt19937 random(20261216);
    RawPipe pipe;
    ASSERT_TRUE(ConnectPatiently(pipe, 5000));
    int refused = 0, served = 0;
    constexpr int MESSAGES = 2000;
    for (int i = 0; i < MESSAGES; ++i) {
        std::vector<uint8_t> message;
        bool wellFormed = false;
        if (i % 2 == 0) {
            message.resize(1 + random() % (2 * sizeof(LinkRequest)));
            for (uint8_t& b : message)
                b = uint8_t(random());
        } else {
            // A header that passes the checks, around random fields of a random kind; Open and
            // Close are left out so that this connection never holds the module.
            static const LinkKind kinds[] = {LinkKind::Initialize, LinkKind::DASetCycle, LinkKind::PortBWrite,
                                             LinkKind::DASetParm, LinkKind::DAStart, LinkKind::DAStop,
                                             LinkKind::PortWrite8, LinkKind::QueryState};
            LinkRequest request = MakeRequest(kinds[random() % 8], uint32_t(i));
            uint8_t* body = reinterpret_cast<uint8_t*>(&request) + sizeof(LinkHeader);
            for (size_t b = 0; b < sizeof request - sizeof(LinkHeader); ++b)
                body[b] = uint8_t(random());
            message = Bytes(request);
            wellFormed = true;
        }
        ASSERT_TRUE(pipe.Send(message.data(), message.size())) << "message " << i;
        auto bytes = pipe.Receive();
        ASSERT_TRUE(bytes) << "no reply to message " << i << " of " << message.size() << " bytes";
        LinkReply reply;
        ASSERT_TRUE(AsReply(*bytes, reply)) << "message " << i;
        if (wellFormed) {
            // Answered as itself (its fields may still be refused, as malformed or otherwise).
            EXPECT_EQ(reply.header.sequence, uint32_t(i));
            EXPECT_EQ(reply.header.kind, reinterpret_cast<const LinkHeader*>(message.data())->kind);
            ++served;
        } else {
            EXPECT_EQ(reply.status, ERR_MALFORMED_MESSAGE) << "message " << i;
            EXPECT_EQ(reply.header.sequence, 0u) << "message " << i;
            refused += reply.status == ERR_MALFORMED_MESSAGE;
        }
    }
    std::printf("[ figures  ] %d random messages: %d refused as malformed, %d well-formed ones answered\n",
                MESSAGES, refused, served);
    ExpectServedCorrectly("random bytes");
}

// Truncated and oversized messages, some far larger than the pipe's buffers, and a burst of
// requests sent before any reply is read.
TEST_F(ModuleUnderAttack, TruncatedOversizedAndBurstMessagesAreAnsweredInOrder)
{
    RawPipe pipe;
    ASSERT_TRUE(ConnectPatiently(pipe, 5000));
    const std::vector<uint8_t> query = Bytes(MakeRequest(LinkKind::QueryState, 77));
    struct Case {
        const char* what;
        size_t length;
    };
    const Case cases[] = {
        {"header and one byte", sizeof(LinkHeader) + 1},
        {"all but the last byte", sizeof(LinkRequest) - 1},
        {"one byte over", sizeof(LinkRequest) + 1},
        {"64 KiB", 64 * 1024},
        {"1 MiB", 1024 * 1024},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> message = query;
        message.resize(c.length, 0xA5);
        ASSERT_TRUE(pipe.Send(message.data(), message.size(), 30000)) << c.what;
        auto bytes = pipe.Receive(30000);
        ASSERT_TRUE(bytes) << c.what << ": no reply";
        LinkReply reply;
        ASSERT_TRUE(AsReply(*bytes, reply)) << c.what;
        EXPECT_EQ(reply.status, ERR_MALFORMED_MESSAGE) << c.what;
        EXPECT_EQ(reply.header.sequence, 77u) << c.what << ": the refusal names the request";
    }

    // Requests sent back to back: each reply answers its own request, in order.
    constexpr uint32_t BURST = 4;  // what the pipe's buffers hold before the program must write
    for (uint32_t i = 0; i < BURST; ++i) {
        LinkRequest request = MakeRequest(LinkKind::QueryState, 1000 + i);
        ASSERT_TRUE(pipe.Send(&request, sizeof request)) << i;
    }
    for (uint32_t i = 0; i < BURST; ++i) {
        auto bytes = pipe.Receive();
        ASSERT_TRUE(bytes) << "reply " << i;
        LinkReply reply;
        LinkRequest request = MakeRequest(LinkKind::QueryState, 1000 + i);
        ASSERT_EQ(ReadReply(bytes->data(), bytes->size(), request.header, reply), LinkCheck::Ok) << i;
        EXPECT_EQ(reply.status, STATUS_OK);
    }
    ExpectServedCorrectly("truncated, oversized and burst messages");
}

// Clients killed halfway: while writing a message far larger than the pipe holds, before reading
// the reply to a request, and while holding the module open in the middle of its calls.
TEST_F(ModuleUnderAttack, ClientsKilledMidMessageLeaveNoTrace)
{
    const char* roles[] = {"long-message", "unread-reply", "open-and-call"};
    for (const char* role : roles) {
        SCOPED_TRACE(role);
        std::wstring name = L"Local\\Tavolin.AttackReady." + std::to_wstring(GetCurrentProcessId());
        HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
        ASSERT_NE(ready, nullptr);
        AttackChild child(role, name);
        ASSERT_TRUE(child.Started());
        HANDLE waits[] = {ready};
        EXPECT_EQ(WaitForMultipleObjects(1, waits, FALSE, 20000), WAIT_OBJECT_0) << "the child did not get going";
        Sleep(50);  // well inside its message or its calls
        EXPECT_TRUE(child.Running()) << "the child ended before it was killed";
        child.Kill();
        CloseHandle(ready);
        ExpectServedCorrectly(role);
    }
}

}  // namespace

// The child's side of the test above; returns its exit code (it is normally killed first).
int RunAttackChild(const char* role, const wchar_t* readyEvent)
{
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, readyEvent);
    if (ready == nullptr)
        return 2;
    if (std::strcmp(role, "open-and-call") == 0) {
        DeviceHandle h = ORTX_Open(0);
        if (h == 0)
            return 3;
        SetEvent(ready);
        for (int32_t i = 0;; ++i) {
            int32_t frequency = 100 + i % 9000;
            SetWaveOutput(h, i & 1, 1 + i % 4, &frequency);
        }
    }
    RawPipe pipe;
    if (!ConnectPatiently(pipe, 10000))
        return 4;
    if (std::strcmp(role, "unread-reply") == 0) {
        const LinkRequest request = MakeRequest(LinkKind::QueryState, 5);
        for (int i = 0; i < 64 && pipe.Send(&request, sizeof request, 200); ++i) {
        }
        SetEvent(ready);
        Sleep(INFINITE);
    }
    // long-message: more than the program can drain before the kill.
    std::vector<uint8_t> message = Bytes(MakeRequest(LinkKind::QueryState, 6));
    message.resize(64 * 1024 * 1024, 0x5A);
    SetEvent(ready);
    pipe.Send(message.data(), message.size(), INFINITE);
    return 5;
}
