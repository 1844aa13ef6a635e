#include "pipe_server.h"

#include "link_security.h"

#include <cstring>

namespace vmod {

bool PipeServer::Start()
{
    Stop();
    CurrentUserOnly security;
    if (security.Attributes() == nullptr)
        return false;
    stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (stop_ == nullptr)
        return false;
    for (int i = 0; i < INSTANCES; ++i) {
        Instance& instance = instances_[size_t(i)];
        DWORD open = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (i == 0 ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
        instance.pipe = CreateNamedPipeW(LINK_PIPE_NAME, open,
                                         PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                         INSTANCES, 2 * sizeof(LinkReply), 2 * sizeof(LinkRequest), 0,
                                         security.Attributes());
        instance.event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (instance.pipe == INVALID_HANDLE_VALUE || instance.event == nullptr) {
            Stop();
            return false;
        }
    }
    for (Instance& instance : instances_)
        Listen(instance);
    thread_ = std::thread(&PipeServer::Serve, this);
    return true;
}

void PipeServer::Stop()
{
    if (stop_ == nullptr)
        return;
    SetEvent(stop_);
    if (thread_.joinable())
        thread_.join();
    for (Instance& instance : instances_) {
        if (instance.pipe != INVALID_HANDLE_VALUE) {
            CancelIoEx(instance.pipe, nullptr);
            DisconnectNamedPipe(instance.pipe);
            CloseHandle(instance.pipe);
            instance.pipe = INVALID_HANDLE_VALUE;
        }
        if (instance.event)
            CloseHandle(instance.event);
        instance = Instance();
    }
    CloseHandle(stop_);
    stop_ = nullptr;
}

void PipeServer::Serve()
{
    HANDLE waits[1 + INSTANCES];
    waits[0] = stop_;
    for (int i = 0; i < INSTANCES; ++i)
        waits[1 + i] = instances_[size_t(i)].event;
    for (;;) {
        DWORD which = WaitForMultipleObjects(1 + INSTANCES, waits, FALSE, INFINITE);
        if (which == WAIT_OBJECT_0 || which >= WAIT_OBJECT_0 + 1 + INSTANCES)
            return;
        Advance(instances_[which - WAIT_OBJECT_0 - 1]);
    }
}

void PipeServer::Started(Instance& instance, BOOL done)
{
    if (done) {
        SetEvent(instance.event);
        return;
    }
    switch (GetLastError()) {
    case ERROR_IO_PENDING:
        return;
    case ERROR_MORE_DATA:
        SetEvent(instance.event);   // completed with part of a longer message: Advance drains it
        return;
    default:
        Restart(instance);
        return;
    }
}

void PipeServer::Listen(Instance& instance)
{
    instance.step = Step::Listening;
    instance.connection = 0;
    instance.overlapped = OVERLAPPED{};
    instance.overlapped.hEvent = instance.event;
    ResetEvent(instance.event);
    if (ConnectNamedPipe(instance.pipe, &instance.overlapped))
        SetEvent(instance.event);
    else if (GetLastError() == ERROR_PIPE_CONNECTED)
        SetEvent(instance.event);               // a client came between creation and listening
    else if (GetLastError() != ERROR_IO_PENDING) {
        instance.step = Step::Idle;             // Advance tries again shortly
        SetEvent(instance.event);
    }
}

void PipeServer::Read(Instance& instance, Step step)
{
    instance.step = step;
    instance.overlapped = OVERLAPPED{};
    instance.overlapped.hEvent = instance.event;
    ResetEvent(instance.event);
    Started(instance, ReadFile(instance.pipe, instance.in, sizeof instance.in, nullptr, &instance.overlapped));
}

void PipeServer::Reply(Instance& instance, const LinkReply& reply)
{
    instance.step = Step::Writing;
    instance.out = reply;
    instance.overlapped = OVERLAPPED{};
    instance.overlapped.hEvent = instance.event;
    ResetEvent(instance.event);
    Started(instance, WriteFile(instance.pipe, &instance.out, sizeof instance.out, nullptr, &instance.overlapped));
}

void PipeServer::Restart(Instance& instance)
{
    if (instance.connection != 0)
        host_.Disconnected(instance.connection);
    instance.connection = 0;
    instance.oversized = false;
    DisconnectNamedPipe(instance.pipe);
    Listen(instance);
}

LinkReply PipeServer::Answer(Instance& instance, DWORD received)
{
    LinkRequest request;
    if (!instance.oversized && ReadRequest(instance.in, received, request) == LinkCheck::Ok)
        return host_.Handle(request, instance.connection);

    // Answer what can be told of the message, so a client can match the refusal to it.
    LinkReply reply = MakeErrorReply(ERR_MALFORMED_MESSAGE);
    LinkHeader header = instance.header;
    if (!instance.oversized && received >= sizeof header)
        std::memcpy(&header, instance.in, sizeof header);
    if ((instance.oversized || received >= sizeof header) && header.magic == LINK_REQUEST_MAGIC) {
        reply.header.kind = header.kind;
        reply.header.sequence = header.sequence;
    }
    instance.oversized = false;
    return reply;
}

void PipeServer::Advance(Instance& instance)
{
    DWORD transferred = 0;
    BOOL ok = instance.step != Step::Idle
           && GetOverlappedResult(instance.pipe, &instance.overlapped, &transferred, FALSE);
    DWORD error = ok ? ERROR_SUCCESS : GetLastError();
    if (instance.step == Step::Listening && error == ERROR_IO_INCOMPLETE) {
        // Signalled for ERROR_PIPE_CONNECTED, where the overlapped result is never filled in.
        ok = TRUE;
        error = ERROR_SUCCESS;
    }

    switch (instance.step) {
    case Step::Idle:
        Sleep(10);
        Restart(instance);
        return;
    case Step::Listening: {
        ULONG client = 0;
        if (!ok || !GetNamedPipeClientProcessId(instance.pipe, &client) || !RunsAsCurrentUser(client)) {
            Restart(instance);
            return;
        }
        instance.connection = ++lastConnection_;
        Read(instance, Step::Reading);
        return;
    }
    case Step::Reading:
    case Step::Draining:
        if (ok) {
            Reply(instance, Answer(instance, transferred));
        } else if (error == ERROR_MORE_DATA) {
            if (!instance.oversized)
                std::memcpy(&instance.header, instance.in, sizeof instance.header);
            instance.oversized = true;
            Read(instance, Step::Draining);
        } else {
            Restart(instance);
        }
        return;
    case Step::Writing:
        if (ok)
            Read(instance, Step::Reading);
        else
            Restart(instance);
        return;
    }
}

}  // namespace vmod
