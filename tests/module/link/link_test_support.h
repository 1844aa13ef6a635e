// Pieces the link tests share: a suite fixture with one VirtualModule.exe, a raw pipe client that
// writes whatever bytes it is given, a stand-in server that answers as a script says (or not at
// all), and a second process that tries to open the module.
#pragma once

#include "link_protocol.h"
#include "module_link_client.h"
#include "module_status.h"
#include "stopwatch.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

// One VirtualModule.exe, started from the test's folder, for a whole suite; every test checks
// that it still runs.
class SharedVirtualModule : public testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;

    static vmod::VirtualModuleProcess* module_;
};

// A client of the program's pipe that bypasses Ortelix.dll. Every wait is bounded.
class RawPipe {
public:
    RawPipe() = default;
    ~RawPipe() { Close(); }
    RawPipe(const RawPipe&) = delete;
    RawPipe& operator=(const RawPipe&) = delete;

    bool Connect();
    void Close();
    bool Send(const void* bytes, size_t size, DWORD timeoutMs = 2000);
    // The next message, or nothing when none came within timeoutMs or the pipe broke.
    std::optional<std::vector<uint8_t>> Receive(DWORD timeoutMs = 2000);
    // Sends one request and returns its reply (nothing if there was none, or it was malformed).
    std::optional<LinkReply> Call(const LinkRequest& request);

private:
    bool Finish(BOOL started, DWORD& transferred, DWORD timeoutMs, bool* more = nullptr);

    HANDLE pipe_ = INVALID_HANDLE_VALUE;
    HANDLE event_ = nullptr;
    OVERLAPPED overlapped_{};
    std::vector<uint8_t> buffer_;
};

// A server holding the pipe's name in place of VirtualModule.exe. For each request it reads, it
// calls the script with the request's number (0 first) and the request; the script fills the
// reply and returns true to send it, or false to stay silent from then on.
class FakeServer {
public:
    using Script = std::function<bool(int index, const LinkRequest& request, std::vector<uint8_t>& reply)>;

    explicit FakeServer(Script script);
    ~FakeServer();
    // False when the pipe could not be created (a program already holds the name).
    bool Listening() const { return pipe_ != INVALID_HANDLE_VALUE; }
    int Requests() const { return requests_.load(); }

private:
    void Serve();
    bool Wait(OVERLAPPED& overlapped);

    Script script_;
    HANDLE pipe_ = INVALID_HANDLE_VALUE;
    HANDLE stop_ = nullptr;
    std::atomic<int> requests_{0};
    std::thread thread_;
};

// The bytes of a proper reply to a request, with the given status and handle.
std::vector<uint8_t> ReplyBytes(const LinkRequest& request, int32_t status, uint32_t handle = 0);

// Runs this test program again as "--probe-open": the child calls ORTX_Open(0) through
// Ortelix.dll and exits with PROBE_OPENED or PROBE_REFUSED. Returns the exit code.
constexpr DWORD PROBE_OPENED = 10;
constexpr DWORD PROBE_REFUSED = 11;
DWORD RunOpenProbe();
// The child's side; returns its exit code.
int ProbeOpen();

// Runs as "--attack-child ROLE EVENT": a client that misbehaves as ROLE says, sets the named
// event once under way and waits to be killed (the attack tests).
int RunAttackChild(const char* role, const wchar_t* readyEvent);
