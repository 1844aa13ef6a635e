#include "link_connection.h"

#include "link_security.h"

#include <cstring>

using namespace vmod;

namespace {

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
    if (pipe_ != INVALID_HANDLE_VALUE) {
        // Closing the handle cancels whatever I/O is still pending on it.
        CloseHandle(pipe_);
        pipe_ = INVALID_HANDLE_VALUE;
    }
    serverProcessId_ = 0;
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
    return STATUS_OK;
}

// Waits for the overlapped operation just started on the pipe, cancelling it at the deadline.
Status LinkConnection::Complete(BOOL started, DWORD& transferred, ULONGLONG deadline)
{
    transferred = 0;
    if (!started && GetLastError() != ERROR_IO_PENDING)
        return StatusOfError(GetLastError());
    if (WaitForSingleObject(event_, Remaining(deadline)) != WAIT_OBJECT_0) {
        CancelIoEx(pipe_, &overlapped_);
        // The cancelled operation must be finished before its buffer is used again; if it
        // does not end promptly, Disconnect's CloseHandle ends it.
        if (WaitForSingleObject(event_, 100) == WAIT_OBJECT_0)
            GetOverlappedResult(pipe_, &overlapped_, &transferred, FALSE);
        return ERR_LINK_TIMEOUT;
    }
    if (!GetOverlappedResult(pipe_, &overlapped_, &transferred, FALSE))
        return StatusOfError(GetLastError());
    return STATUS_OK;
}

Status LinkConnection::Exchange(LinkRequest& request, LinkReply& reply, DWORD timeoutMs)
{
    if (!Connected())
        return ERR_LINK_LOST;
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    request.header.sequence = ++sequence_;
    out_ = request;

    DWORD transferred = 0;
    overlapped_ = OVERLAPPED{};
    overlapped_.hEvent = event_;
    ResetEvent(event_);
    Status status = Complete(WriteFile(pipe_, &out_, sizeof out_, nullptr, &overlapped_), transferred, deadline);
    if (status == STATUS_OK && transferred != sizeof out_)
        status = ERR_LINK_LOST;
    if (status != STATUS_OK)
        return Fail(status);

    overlapped_ = OVERLAPPED{};
    overlapped_.hEvent = event_;
    ResetEvent(event_);
    status = Complete(ReadFile(pipe_, in_, sizeof in_, nullptr, &overlapped_), transferred, deadline);
    if (status != STATUS_OK)
        return Fail(status);
    if (ReadReply(in_, transferred, request.header, reply) != LinkCheck::Ok)
        return Fail(ERR_MALFORMED_MESSAGE);
    return STATUS_OK;
}
