#include "pipe_server.h"

#include "link_security.h"

#include <cstring>
#include <exception>

namespace vmod {

bool PipeServer::Start()
{
    Stop();
    CurrentUserOnly security;
    if (security.Attributes() == nullptr)
        return false;
    stop_.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!stop_)
        return false;
    for (int i = 0; i < INSTANCES; ++i) {
        Instance& instance = instances_[size_t(i)];
        DWORD open = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (i == 0 ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
        instance.pipe.Reset(CreateNamedPipeW(LINK_PIPE_NAME, open,
                                             PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                             INSTANCES, 2 * sizeof(LinkReply), 2 * sizeof(LinkRequest), 0,
                                             security.Attributes()));
        instance.event.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!instance.pipe || !instance.event) {
            Stop();
            return false;
        }
    }
    for (Instance& instance : instances_)
        if (Listen(instance))
            SetEvent(instance.event.Get());
    try {
        thread_ = std::thread(&PipeServer::Serve, this);
    } catch (const std::exception&) {
        Stop();
        return false;
    }
    return true;
}

void PipeServer::Stop()
{
    if (!stop_)
        return;
    SetEvent(stop_.Get());
    if (thread_.joinable())
        thread_.join();
    for (Instance& instance : instances_) {
        Hangup(instance);
        instance = Instance();
    }
    stop_.Reset();
}

void PipeServer::CancelOperation(Instance& instance)
{
    // An operation still in flight writes into the instance until it ends.
    if (instance.pipe && instance.step != Step::Idle && !instance.connectedAtOnce)
        CancelAndWait(instance.pipe.Get(), instance.overlapped);
    instance.connectedAtOnce = false;
}

void PipeServer::Hangup(Instance& instance)
{
    CancelOperation(instance);
    if (instance.pipe)
        DisconnectNamedPipe(instance.pipe.Get());
}

// The serving thread's entry: nothing thrown may leave it. Should serving itself fail, every
// connection is ended (clients see a broken pipe at once) rather than left waiting.
void PipeServer::Serve()
{
    try {
        ServeUntilStopped();
    } catch (...) {
        for (Instance& instance : instances_) {
            Hangup(instance);
            instance.step = Step::Idle;
        }
    }
    mailbox_.Close();
}

void PipeServer::ServeUntilStopped()
{
    HANDLE waits[1 + INSTANCES];
    waits[0] = stop_.Get();
    for (int i = 0; i < INSTANCES; ++i)
        waits[1 + i] = instances_[size_t(i)].event.Get();
    for (;;) {
        bool idle = false;
        for (const Instance& instance : instances_)
            idle = idle || instance.step == Step::Idle;
        DWORD which = WaitForMultipleObjects(1 + INSTANCES, waits, FALSE, idle ? IDLE_RETRY_MS : INFINITE);
        if (which == WAIT_TIMEOUT) {
            for (Instance& instance : instances_)
                if (instance.step == Step::Idle)
                    Advance(instance);
            continue;
        }
        if (which == WAIT_OBJECT_0 || which >= WAIT_OBJECT_0 + 1 + INSTANCES)
            return;
        Instance& instance = instances_[which - WAIT_OBJECT_0 - 1];
        try {
            Advance(instance);
        } catch (...) {
            // That client is refused by ending its connection; the others are served on.
            CancelOperation(instance);
            if (Restart(instance))
                SetEvent(instance.event.Get());  // a client already waits: Advance takes it
        }
    }
}

// What a just-started operation did: true when a result is there for Finish at once (the
// operation ended already, or a restart found a client waiting), false when the event will tell.
bool PipeServer::Started(Instance& instance, BOOL done)
{
    if (done)
        return true;
    switch (GetLastError()) {
    case ERROR_IO_PENDING:
        return false;
    case ERROR_MORE_DATA:
        return true;  // part of a longer message: the next step drains the rest
    default:
        return Restart(instance);
    }
}

bool PipeServer::Listen(Instance& instance)
{
    instance.step = Step::Listening;
    instance.connection = 0;
    // A client that came and went before we listened leaves the instance to be disconnected
    // first; each retry needs another such client, so a few are plenty.
    for (int attempt = 0; attempt < 4; ++attempt) {
        instance.overlapped = OVERLAPPED{};
        instance.overlapped.hEvent = instance.event.Get();
        if (ConnectNamedPipe(instance.pipe.Get(), &instance.overlapped) || GetLastError() == ERROR_PIPE_CONNECTED) {
            instance.connectedAtOnce = true;  // a client came before we listened
            return true;
        }
        if (GetLastError() == ERROR_IO_PENDING)
            return false;
        if (GetLastError() != ERROR_NO_DATA)
            break;
        DisconnectNamedPipe(instance.pipe.Get());
    }
    instance.step = Step::Idle;  // tried again by Serve's retry timeout
    ResetEvent(instance.event.Get());
    return false;
}

bool PipeServer::Read(Instance& instance, Step step)
{
    instance.step = step;
    instance.overlapped = OVERLAPPED{};
    instance.overlapped.hEvent = instance.event.Get();
    return Started(instance, ReadFile(instance.pipe.Get(), instance.in, sizeof instance.in, nullptr, &instance.overlapped));
}

bool PipeServer::Reply(Instance& instance, const LinkReply& reply)
{
    instance.step = Step::Writing;
    instance.out = reply;
    instance.overlapped = OVERLAPPED{};
    instance.overlapped.hEvent = instance.event.Get();
    return Started(instance, WriteFile(instance.pipe.Get(), &instance.out, sizeof instance.out, nullptr, &instance.overlapped));
}

bool PipeServer::Restart(Instance& instance)
{
    if (instance.connection != 0 && instance.connection == mailbox_.Connection())
        mailbox_.Close();
    if (instance.connection != 0)
        host_.Disconnected(instance.connection);
    instance.connection = 0;
    instance.oversized = false;
    DisconnectNamedPipe(instance.pipe.Get());
    return Listen(instance);
}

LinkReply PipeServer::Answer(Instance& instance, DWORD received)
{
    LinkRequest request{};
    instance.wantsMailbox = false;
    if (!instance.oversized && ReadRequest(instance.in, received, request) == LinkCheck::Ok) {
        instance.wantsMailbox = LinkKind(request.header.kind) == LinkKind::Open && (request.flags & LINK_OPEN_WANTS_MAILBOX) != 0;
        return host_.Handle(request, instance.connection);
    }

    // An oversized message was read only in part: its refusal echoes the header kept from its start.
    LinkReply reply = instance.oversized ? MakeRefusal(&instance.header, sizeof instance.header, ERR_MALFORMED_MESSAGE)
                                         : MakeRefusal(instance.in, received, ERR_MALFORMED_MESSAGE);
    instance.oversized = false;
    return reply;
}

void PipeServer::Advance(Instance& instance)
{
    if (instance.step == Step::Idle) {
        ResetEvent(instance.event.Get());
    } else if (!instance.connectedAtOnce && !HasOverlappedIoCompleted(&instance.overlapped)) {
        // Woken by an earlier completion's signal: clear it, unless the operation ended meanwhile.
        ResetEvent(instance.event.Get());
        if (!HasOverlappedIoCompleted(&instance.overlapped))
            return;
    }
    while (Finish(instance)) {
    }
}

// Takes the result of the instance's finished operation and starts the next one, as the table
// in pipe_server.h says; true when that one has finished too.
bool PipeServer::Finish(Instance& instance)
{
    DWORD transferred = 0;
    const bool ok = instance.step != Step::Idle && (instance.connectedAtOnce || GetOverlappedResult(instance.pipe.Get(), &instance.overlapped, &transferred, FALSE));
    const bool more = !ok && GetLastError() == ERROR_MORE_DATA;
    instance.connectedAtOnce = false;

    switch (instance.step) {
    case Step::Idle: return Restart(instance);
    case Step::Listening: return ok && Accept(instance) ? Read(instance, Step::Reading) : Restart(instance);
    case Step::Reading:
    case Step::Draining: return ok     ? Reply(instance, Respond(instance, transferred))
                                : more ? Read(instance, Oversized(instance))
                                       : Restart(instance);
    case Step::Writing: return ok ? Read(instance, Step::Reading) : Restart(instance);
    }
    return false;
}

bool PipeServer::Accept(Instance& instance)
{
    ULONG client = 0;
    if (!GetNamedPipeClientProcessId(instance.pipe.Get(), &client) || !RunsAsCurrentUser(client))
        return false;
    instance.connection = ++lastConnection_;
    instance.clientProcessId = client;
    return true;
}

LinkReply PipeServer::Respond(Instance& instance, DWORD received)
{
    LinkReply reply = Answer(instance, received);
    const LinkKind kind = LinkKind(reply.header.kind);
    if (kind == LinkKind::Open && reply.handle != 0 && instance.wantsMailbox)
        mailbox_.Open(instance.connection, instance.clientProcessId, reply);
    else if (kind == LinkKind::Close && reply.status == STATUS_OK && mailbox_.Connection() == instance.connection)
        mailbox_.Close();
    return reply;
}

PipeServer::Step PipeServer::Oversized(Instance& instance)
{
    if (!instance.oversized)
        std::memcpy(&instance.header, instance.in, sizeof instance.header);
    instance.oversized = true;
    return Step::Draining;
}

}  // namespace vmod
