#include "link_connection.h"

#include "link_security.h"

#include <cstring>

using namespace vmod;

namespace {

// How long a caller watches the mailbox for the answer before it sleeps on the event.
constexpr LONGLONG MAILBOX_WATCH_US = 300;

DWORD Remaining(ULONGLONG deadline)
{
    ULONGLONG now = GetTickCount64();
    return now >= deadline ? 0 : DWORD(deadline - now);
}

Status StatusOfError(DWORD error)
{
    return error == ERROR_MORE_DATA ? ERR_MALFORMED_MESSAGE : ERR_LINK_LOST;
}

}

LinkConnection::LinkConnection()
    : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr))
{
}

LinkConnection::~LinkConnection()
{
    Disconnect();
    if (event_)
        CloseHandle(event_);
}

void LinkConnection::Disconnect()
{
    DropMailbox();
    if (pipe_ != INVALID_HANDLE_VALUE) {
        // Closing the handle cancels whatever I/O is still pending on it.
        CloseHandle(pipe_);
        pipe_ = INVALID_HANDLE_VALUE;
    }
    if (server_)
        CloseHandle(server_);
    server_ = nullptr;
    serverProcessId_ = 0;
}

void LinkConnection::DropMailbox()
{
    if (mailbox_)
        UnmapViewOfFile(mailbox_);
    for (HANDLE handle : {mailboxSection_, requestReady_, replyReady_})
        if (handle)
            CloseHandle(handle);
    mailbox_ = nullptr;
    mailboxSection_ = requestReady_ = replyReady_ = nullptr;
}

void LinkConnection::AcceptMailbox(const LinkReply& openReply)
{
    DropMailbox();
    if (!Connected() || server_ == nullptr || openReply.mailbox == 0)
        return;
    const HANDLE section = HANDLE(uintptr_t(openReply.mailbox));
    mailbox_ = static_cast<LinkMailbox*>(MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(LinkMailbox)));
    if (mailbox_ == nullptr)
        return;
    // The section is what the program put here, so the events beside it are its doing too.
    mailboxSection_ = section;
    requestReady_ = HANDLE(uintptr_t(openReply.mailboxRequestReady));
    replyReady_ = HANDLE(uintptr_t(openReply.mailboxReplyReady));
    if (requestReady_ == nullptr || replyReady_ == nullptr)
        DropMailbox();
}

Status LinkConnection::Fail(Status status)
{
    Disconnect();
    return status;
}

Status LinkConnection::Connect(DWORD timeoutMs)
{
    Disconnect();
    if (event_ == nullptr)
        return ERR_LINK_LOST;
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    HANDLE pipe;
    for (;;) {
        // Identification only: the program may learn who we are but cannot act as us.
        pipe = CreateFileW(LINK_PIPE_NAME, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (pipe != INVALID_HANDLE_VALUE)
            break;
        if (GetLastError() != ERROR_PIPE_BUSY)
            return ERR_LINK_LOST;
        DWORD left = Remaining(deadline);
        if (left == 0)
            return ERR_LINK_TIMEOUT;
        if (!WaitNamedPipeW(LINK_PIPE_NAME, left < 20 ? left : 20))
            Sleep(1);
    }
    pipe_ = pipe;

    DWORD mode = PIPE_READMODE_MESSAGE;
    ULONG serverId = 0;
    if (!SetNamedPipeHandleState(pipe_, &mode, nullptr, nullptr)
        || !GetNamedPipeServerProcessId(pipe_, &serverId)
        || !RunsAsCurrentUser(serverId))
        return Fail(ERR_LINK_LOST);
    serverProcessId_ = serverId;
    server_ = OpenProcess(SYNCHRONIZE, FALSE, serverId);
    return STATUS_OK;
}

// Waits for the overlapped operation just started on the pipe, cancelling it at the deadline.
Status LinkConnection::Complete(BOOL started, DWORD& transferred, ULONGLONG deadline)
{
    transferred = 0;
    if (!started && GetLastError() != ERROR_IO_PENDING)
        return StatusOfError(GetLastError());
    while (!HasOverlappedIoCompleted(&overlapped_)) {
        if (WaitForSingleObject(event_, Remaining(deadline)) != WAIT_OBJECT_0) {
            CancelIoEx(pipe_, &overlapped_);
            // The cancelled operation must be finished before its buffer is used again; if it
            // does not end promptly, Disconnect's CloseHandle ends it.
            if (WaitForSingleObject(event_, 100) == WAIT_OBJECT_0)
                GetOverlappedResult(pipe_, &overlapped_, &transferred, FALSE);
            return ERR_LINK_TIMEOUT;
        }
        // A signal left from an operation that finished at once: clear it and look again.
        if (!HasOverlappedIoCompleted(&overlapped_))
            ResetEvent(event_);
    }
    if (!GetOverlappedResult(pipe_, &overlapped_, &transferred, FALSE))
        return StatusOfError(GetLastError());
    return STATUS_OK;
}

Status LinkConnection::Exchange(LinkRequest& request, LinkReply& reply, DWORD timeoutMs)
{
    return mailbox_ ? ExchangeOverMailbox(request, reply, timeoutMs) : ExchangeOverPipe(request, reply, timeoutMs);
}

Status LinkConnection::ExchangeOverMailbox(LinkRequest& request, LinkReply& reply, DWORD timeoutMs)
{
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    const uint32_t sequence = ++sequence_;
    request.header.sequence = sequence;
    std::memcpy(&mailbox_->request, &request, sizeof request);
    mailbox_->posted.store(sequence);
    if (mailbox_->programAsleep.load() == 1 && !SetEvent(requestReady_))
        return Fail(ERR_LINK_LOST);

    // The answer usually comes within microseconds: watch for it before going to sleep.
    LARGE_INTEGER frequency, start, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    const LONGLONG watch = frequency.QuadPart * MAILBOX_WATCH_US / 1000000;
    do {
        if (mailbox_->answered.load() == sequence)
            break;
        YieldProcessor();
        QueryPerformanceCounter(&now);
    } while (now.QuadPart - start.QuadPart < watch);

    while (mailbox_->answered.load() != sequence) {
        mailbox_->clientAsleep.store(1);
        DWORD woke = WAIT_OBJECT_0;
        if (mailbox_->answered.load() != sequence) {
            HANDLE waits[] = {replyReady_, server_};
            woke = WaitForMultipleObjects(2, waits, FALSE, Remaining(deadline));
        }
        mailbox_->clientAsleep.store(0);
        if (woke == WAIT_TIMEOUT)
            return Fail(ERR_LINK_TIMEOUT);
        if (woke != WAIT_OBJECT_0)
            return Fail(ERR_LINK_LOST);    // the program ended
        // A signal may be left from an earlier answer: the loop looks again.
    }
    unsigned char copy[sizeof(LinkReply)];
    std::memcpy(copy, &mailbox_->reply, sizeof copy);
    if (ReadReply(copy, sizeof copy, request.header, reply) != LinkCheck::Ok)
        return Fail(ERR_MALFORMED_MESSAGE);
    return STATUS_OK;
}

Status LinkConnection::ExchangeOverPipe(LinkRequest& request, LinkReply& reply, DWORD timeoutMs)
{
    if (!Connected())
        return ERR_LINK_LOST;
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    request.header.sequence = ++sequence_;
    out_ = request;

    DWORD transferred = 0;
    overlapped_ = OVERLAPPED{};
    overlapped_.hEvent = event_;
    Status status = Complete(WriteFile(pipe_, &out_, sizeof out_, nullptr, &overlapped_), transferred, deadline);
    if (status == STATUS_OK && transferred != sizeof out_)
        status = ERR_LINK_LOST;
    if (status != STATUS_OK)
        return Fail(status);

    overlapped_ = OVERLAPPED{};
    overlapped_.hEvent = event_;
    status = Complete(ReadFile(pipe_, in_, sizeof in_, nullptr, &overlapped_), transferred, deadline);
    if (status != STATUS_OK)
        return Fail(status);
    if (ReadReply(in_, transferred, request.header, reply) != LinkCheck::Ok)
        return Fail(ERR_MALFORMED_MESSAGE);
    return STATUS_OK;
}
