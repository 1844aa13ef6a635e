#include "link_connection.h"

#include "link_security.h"

#include <cstring>
#include <iterator>

using namespace vmod;

namespace {

// How long a caller watches the mailbox for the answer before it sleeps on the event.
constexpr LONGLONG MAILBOX_WATCH_US = 300;
// Reading the clock costs a system call under Wine, far longer than a look at the mailbox: the
// watch looks this many times between readings, so that the answer is seen as soon as it comes.
constexpr int LOOKS_PER_CLOCK_READING = 32;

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
}

void LinkConnection::Disconnect()
{
    DropMailbox();
    if (pipe_) {
        // The kernel may still write into overlapped_ and in_: the operation must be over first.
        CancelAndWait(pipe_.Get(), overlapped_);
        pipe_.Reset();
    }
    server_.Reset();
    serverProcessId_ = 0;
}

void LinkConnection::DropMailbox()
{
    mailbox_.Reset();
    requestReady_.Reset();
    replyReady_.Reset();
}

void LinkConnection::AcceptMailbox(const LinkReply& openReply)
{
    DropMailbox();
    if (!Connected() || !server_ || openReply.mailbox == 0)
        return;
    if (!mailbox_.Adopt(HANDLE(uintptr_t(openReply.mailbox))))
        return;
    // The section is what the program put here, so the events beside it are its doing too.
    requestReady_.Reset(HANDLE(uintptr_t(openReply.mailboxRequestReady)));
    replyReady_.Reset(HANDLE(uintptr_t(openReply.mailboxReplyReady)));
    if (!requestReady_ || !replyReady_)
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
    if (!event_)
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
    pipe_.Reset(pipe);

    DWORD mode = PIPE_READMODE_MESSAGE;
    ULONG serverId = 0;
    if (!SetNamedPipeHandleState(pipe_.Get(), &mode, nullptr, nullptr) || !GetNamedPipeServerProcessId(pipe_.Get(), &serverId) || !RunsAsCurrentUser(serverId))
        return Fail(ERR_LINK_LOST);
    serverProcessId_ = serverId;
    server_.Reset(OpenProcess(SYNCHRONIZE, FALSE, serverId));
    return STATUS_OK;
}

// Waits for the overlapped operation just started on the pipe, cancelling it at the deadline.
Status LinkConnection::Complete(BOOL started, DWORD& transferred, ULONGLONG deadline)
{
    transferred = 0;
    if (!started && GetLastError() != ERROR_IO_PENDING) {
        const DWORD error = GetLastError();
        overlapped_ = OVERLAPPED{};  // refused at once: nothing is in flight
        return StatusOfError(error);
    }
    while (!HasOverlappedIoCompleted(&overlapped_)) {
        if (WaitForSingleObject(event_.Get(), Remaining(deadline)) != WAIT_OBJECT_0) {
            // Given up: the operation must end before anything uses its buffer again.
            CancelAndWait(pipe_.Get(), overlapped_);
            return ERR_LINK_TIMEOUT;
        }
        // A signal left from an operation that finished at once: clear it and look again.
        if (!HasOverlappedIoCompleted(&overlapped_))
            ResetEvent(event_.Get());
    }
    if (!GetOverlappedResult(pipe_.Get(), &overlapped_, &transferred, FALSE))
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
    if (mailbox_->programAsleep.load() == 1 && !SetEvent(requestReady_.Get()))
        return Fail(ERR_LINK_LOST);

    // The answer usually comes within microseconds: watch for it before going to sleep.
    static const LONGLONG watch = [] {
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        return frequency.QuadPart * MAILBOX_WATCH_US / 1000000;
    }();
    LARGE_INTEGER start, now;
    QueryPerformanceCounter(&start);
    bool answered = false;
    for (;;) {
        for (int look = 0; look < LOOKS_PER_CLOCK_READING && !answered; ++look) {
            answered = mailbox_->answered.load() == sequence;
            if (!answered)
                YieldProcessor();
        }
        if (answered)
            break;
        QueryPerformanceCounter(&now);
        if (now.QuadPart - start.QuadPart >= watch)
            break;
    }

    while (mailbox_->answered.load() != sequence) {
        mailbox_->clientAsleep.store(1);
        DWORD woke = WAIT_OBJECT_0;
        if (mailbox_->answered.load() != sequence) {
            HANDLE waits[] = {replyReady_.Get(), server_.Get()};
            woke = WaitForMultipleObjects(DWORD(std::size(waits)), waits, FALSE, Remaining(deadline));
        }
        mailbox_->clientAsleep.store(0);
        if (woke == WAIT_TIMEOUT)
            return Fail(ERR_LINK_TIMEOUT);
        if (woke != WAIT_OBJECT_0)
            return Fail(ERR_LINK_LOST);  // the program ended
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
    overlapped_.hEvent = event_.Get();
    Status status = Complete(WriteFile(pipe_.Get(), &out_, sizeof out_, nullptr, &overlapped_), transferred, deadline);
    if (status == STATUS_OK && transferred != sizeof out_)
        status = ERR_LINK_LOST;
    if (status != STATUS_OK)
        return Fail(status);

    overlapped_ = OVERLAPPED{};
    overlapped_.hEvent = event_.Get();
    status = Complete(ReadFile(pipe_.Get(), in_, sizeof in_, nullptr, &overlapped_), transferred, deadline);
    if (status != STATUS_OK)
        return Fail(status);
    if (ReadReply(in_, transferred, request.header, reply) != LinkCheck::Ok)
        return Fail(ERR_MALFORMED_MESSAGE);
    return STATUS_OK;
}
