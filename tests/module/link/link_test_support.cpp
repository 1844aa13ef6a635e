/*
 * Drives both ends of a message pipe with overlapped I/O, and starts the processes the link tests
 * run against. RawPipe has one OVERLAPPED and one event, so it runs one operation at a time: Send
 * and Receive start it, Finish waits for it, and Call joins the two and checks the answer.
 * FakeServer does its pipe work on its own thread, where each wait also watches stop_, so the
 * destructor can end it at any point. RunOpenProbe and ProbeOpen are the parent and child sides of
 * one exchange, joined by the exit code.
 */
#include "link_test_support.h"

#include "module_link_client.h"
#include "ortx.h"

#include <cstring>
#include <string>

bool RawPipe::Connect()
{
    Close();
    event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Only a busy pipe is tried again, for about a second (100 tries, 10 ms apart); other errors,
    // such as no pipe of that name, fail at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        pipe_ = CreateFileW(LINK_PIPE_NAME, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED, nullptr);
        if (pipe_ != INVALID_HANDLE_VALUE)
            break;
        if (GetLastError() != ERROR_PIPE_BUSY)
            return false;
        Sleep(10);
    }
    // A client handle opens in byte mode. Without this switch a read could run two messages
    // together and would not report ERROR_MORE_DATA.
    DWORD mode = PIPE_READMODE_MESSAGE;
    return pipe_ != INVALID_HANDLE_VALUE && SetNamedPipeHandleState(pipe_, &mode, nullptr, nullptr);
}

void RawPipe::Close()
{
    if (pipe_ != INVALID_HANDLE_VALUE)
        CloseHandle(pipe_);
    if (event_)
        CloseHandle(event_);
    // Cleared so that a second Close, or the destructor after it, does nothing.
    pipe_ = INVALID_HANDLE_VALUE;
    event_ = nullptr;
}

// Waits for the operation just started; false when it failed or did not end within timeoutMs.
bool RawPipe::Finish(BOOL started, DWORD& transferred, DWORD timeoutMs, bool* more)
{
    transferred = 0;
    if (more)
        *more = false;
    const DWORD error = started ? ERROR_SUCCESS : GetLastError();
    if (error == ERROR_IO_PENDING && WaitForSingleObject(event_, timeoutMs) != WAIT_OBJECT_0) {
        // The system may still write to overlapped_ and the read buffer after a cancel, so this
        // waits until the operation has really ended before they can be reused.
        CancelIoEx(pipe_, &overlapped_);
        GetOverlappedResult(pipe_, &overlapped_, &transferred, TRUE);
        return false;
    }
    if (error != ERROR_SUCCESS && error != ERROR_IO_PENDING && error != ERROR_MORE_DATA)
        return false;
    // Finished, at once or after the wait: the result is there without waiting.
    if (GetOverlappedResult(pipe_, &overlapped_, &transferred, FALSE))
        return true;
    // ERROR_MORE_DATA means the buffer was filled and part of the message is left. Only Receive
    // passes more; for Send it is a failure.
    if (more == nullptr || GetLastError() != ERROR_MORE_DATA)
        return false;
    *more = true;
    return true;
}

bool RawPipe::Send(const void* bytes, size_t size, DWORD timeoutMs)
{
    overlapped_ = OVERLAPPED{};
    overlapped_.hEvent = event_;
    ResetEvent(event_);
    DWORD transferred = 0;
    return Finish(WriteFile(pipe_, bytes, DWORD(size), nullptr, &overlapped_), transferred, timeoutMs) && transferred == size;
}

std::optional<std::vector<uint8_t>> RawPipe::Receive(DWORD timeoutMs)
{
    std::vector<uint8_t> message;
    for (;;) {
        // A longer message is collected in pieces: 10000 bytes arrive as 4096, 4096 and 1808, with
        // more set for the first two. The timeout applies to each piece, not to the whole message.
        buffer_.assign(4096, 0);
        overlapped_ = OVERLAPPED{};
        overlapped_.hEvent = event_;
        ResetEvent(event_);
        DWORD transferred = 0;
        BOOL done = ReadFile(pipe_, buffer_.data(), DWORD(buffer_.size()), nullptr, &overlapped_);
        bool more = false;
        if (!Finish(done, transferred, timeoutMs, &more))
            return std::nullopt;
        message.insert(message.end(), buffer_.begin(), buffer_.begin() + transferred);
        if (!more)
            return message;
    }
}

std::optional<LinkReply> RawPipe::Call(const LinkRequest& request)
{
    if (!Send(&request, sizeof request))
        return std::nullopt;
    auto bytes = Receive();
    LinkReply reply;
    // Checking against this request's header means a late reply to an earlier request gives
    // nothing.
    if (!bytes || ReadReply(bytes->data(), bytes->size(), request.header, reply) != LinkCheck::Ok)
        return std::nullopt;
    return reply;
}

std::vector<uint8_t> ReplyBytes(const LinkRequest& request, int32_t status, uint32_t handle)
{
    LinkReply reply = MakeReply(request.header);
    reply.status = status;
    reply.handle = handle;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&reply);
    return std::vector<uint8_t>(bytes, bytes + sizeof reply);
}

FakeServer::FakeServer(Script script)
    : script_(std::move(script))
{
    // Manual reset: once set it stays set, so each later wait in Serve sees it too.
    stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    pipe_ = CreateNamedPipeW(LINK_PIPE_NAME, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                             PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                             4096, 4096, 0, nullptr);
    if (pipe_ != INVALID_HANDLE_VALUE)
        thread_ = std::thread(&FakeServer::Serve, this);
}

FakeServer::~FakeServer()
{
    // The thread uses both handles, so it must be told to stop and joined before they are closed.
    SetEvent(stop_);
    if (thread_.joinable())
        thread_.join();
    if (pipe_ != INVALID_HANDLE_VALUE)
        CloseHandle(pipe_);
    CloseHandle(stop_);
}

bool FakeServer::Wait(OVERLAPPED& overlapped)
{
    // When both are signalled the lowest index is reported, so stopping wins over a finished
    // operation.
    HANDLE waits[] = {stop_, overlapped.hEvent};
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) {
        CancelIoEx(pipe_, &overlapped);
        DWORD ignored;
        // The OVERLAPPED and the request buffer live on Serve's stack and must outlast the
        // cancelled operation.
        GetOverlappedResult(pipe_, &overlapped, &ignored, TRUE);
        return false;
    }
    return true;
}

// Serves one client after another; after a silent answer, holds the connection until stopped.
void FakeServer::Serve()
{
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    int index = 0;
    bool running = true;
    while (running) {
        OVERLAPPED overlapped{};
        overlapped.hEvent = event;
        ResetEvent(event);
        // A client that connected before this call gives an error other than ERROR_IO_PENDING, and
        // serving starts without a wait.
        if (!ConnectNamedPipe(pipe_, &overlapped) && GetLastError() == ERROR_IO_PENDING && !Wait(overlapped))
            break;
        bool silent = false;
        for (;;) {
            LinkRequest request{};
            DWORD transferred = 0;
            overlapped = OVERLAPPED{};
            overlapped.hEvent = event;
            ResetEvent(event);
            BOOL done = ReadFile(pipe_, &request, sizeof request, nullptr, &overlapped);
            if (!done && GetLastError() != ERROR_IO_PENDING)
                break;
            if (!Wait(overlapped)) {
                running = false;
                break;
            }
            if (!GetOverlappedResult(pipe_, &overlapped, &transferred, FALSE))
                break;
            // Requests read during silence count too.
            ++requests_;
            std::vector<uint8_t> reply;
            // Once silent, the script is not called again on this connection, but reading goes on.
            // The index runs on across clients, while silence ends with the connection.
            if (silent || !script_(index++, request, reply)) {
                silent = true;
                continue;
            }
            overlapped = OVERLAPPED{};
            overlapped.hEvent = event;
            ResetEvent(event);
            done = WriteFile(pipe_, reply.data(), DWORD(reply.size()), nullptr, &overlapped);
            // If stopped here, the outer loop goes round once more and leaves at the connect wait.
            if ((!done && GetLastError() != ERROR_IO_PENDING) || !Wait(overlapped))
                break;
        }
        // Frees the only pipe instance for the next client.
        DisconnectNamedPipe(pipe_);
    }
    CloseHandle(event);
}

DWORD RunOpenProbe()
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    // Quoted so that a path with spaces stays one argument.
    std::wstring commandLine = L"\"" + std::wstring(self) + L"\" --probe-open";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(self, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        return DWORD(-1);
    // Returned when the child had to be killed after 20 s; -1 means it never started. Neither
    // equals a probe code.
    DWORD code = DWORD(-2);
    if (WaitForSingleObject(info.hProcess, 20000) == WAIT_OBJECT_0)
        GetExitCodeProcess(info.hProcess, &code);
    else
        TerminateProcess(info.hProcess, 1);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return code;
}

int ProbeOpen()
{
    DeviceHandle h = ORTX_Open(0);
    if (h == 0)
        return int(PROBE_REFUSED);
    ORTX_Close(h);
    return int(PROBE_OPENED);
}

vmod::VirtualModuleProcess* SharedVirtualModule::module_ = nullptr;

void SharedVirtualModule::SetUpTestSuite()
{
    module_ = new vmod::VirtualModuleProcess;
    // The link is what these tests watch, down to the program's handles; the sound has its own
    // suite, and its search for a device (Wine keeps a few handles per failed try) stays out.
    ASSERT_EQ(module_->Start(std::wstring(), 15000, L"--audio off"), vmod::STATUS_OK)
        << "VirtualModule.exe beside the test did not come up";
}

void SharedVirtualModule::TearDownTestSuite()
{
    // Also cleans up after a failed Start, which leaves the object allocated.
    delete module_;
    module_ = nullptr;
}

void SharedVirtualModule::SetUp()
{
    ASSERT_TRUE(module_ && module_->Running());
}
