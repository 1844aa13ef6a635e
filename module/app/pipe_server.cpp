/*
 * Serves a message-mode named pipe from one worker thread that drives several overlapped pipe
 * instances as small state machines. Start creates the instances, sets them listening and launches
 * Serve, which sleeps until the stop event or an instance's event is signalled and hands that
 * instance to Advance. Advance runs Finish repeatedly: it collects the ended operation, acts on it
 * and starts the next, going from listening to reading, writing and reading again. A broken or
 * refused connection goes through Restart back to listening. The mailbox follows the connection
 * that opened it and is closed with it.
 */
#include "pipe_server.h"

#include "link_security.h"

#include <cstring>

namespace vmod {

bool PipeServer::Start()
{
    // A second Start first ends the previous run. With nothing running this does nothing, because
    // stop_ being null marks the server as stopped.
    Stop();
    CurrentUserOnly security;
    if (security.Attributes() == nullptr)
        return false;
    stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (stop_ == nullptr)
        return false;
    for (int i = 0; i < INSTANCES; ++i) {
        Instance& instance = instances_[size_t(i)];
        // The first-instance flag makes creation fail when a pipe of this name already exists, so
        // Start returns false instead of joining another server's pipe.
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
    // Listen returning true means a client is already connected and no completion will signal the
    // event. It is set by hand, so that Serve picks the instance up on its first wait.
    for (Instance& instance : instances_)
        if (Listen(instance))
            SetEvent(instance.event);
    thread_ = std::thread(&PipeServer::Serve, this);
    return true;
}

void PipeServer::Stop()
{
    if (stop_ == nullptr)
        return;
    SetEvent(stop_);
    // The thread must be gone before the handles are closed and the instances reset, since Serve
    // uses both without a lock.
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
    // The stop event comes first because the wait reports the lowest signalled index, so busy
    // pipes cannot hold up a stop.
    waits[0] = stop_;
    for (int i = 0; i < INSTANCES; ++i)
        waits[1 + i] = instances_[size_t(i)].event;
    for (;;) {
        bool idle = false;
        for (const Instance& instance : instances_)
            idle = idle || instance.step == Step::Idle;
        // An idle instance has no operation that could signal its event, so the wait gets a time
        // limit while one exists. Otherwise it sleeps until something happens.
        DWORD which = WaitForMultipleObjects(1 + INSTANCES, waits, FALSE, idle ? IDLE_RETRY_MS : INFINITE);
        if (which == WAIT_TIMEOUT) {
            for (Instance& instance : instances_)
                if (instance.step == Step::Idle)
                    Advance(instance);
            continue;
        }
        // Ends on the stop event and also on a failed wait, whose result lies above the instance
        // range. Past this test, index 3 for example means instances_[2].
        if (which == WAIT_OBJECT_0 || which >= WAIT_OBJECT_0 + 1 + INSTANCES)
            break;
        Advance(instances_[which - WAIT_OBJECT_0 - 1]);
    }
    mailbox_.Close();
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
        return true;    // part of a longer message: the next step drains the rest
    default:
        // The operation failed outright, so the client is dropped. The result is now that of the
        // new listen, not of the operation that was passed in.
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
        instance.overlapped.hEvent = instance.event;
        // When a client is connected already the call fails with ERROR_PIPE_CONNECTED and leaves
        // no overlapped result, so connectedAtOnce tells Finish not to ask for one.
        if (ConnectNamedPipe(instance.pipe, &instance.overlapped) || GetLastError() == ERROR_PIPE_CONNECTED) {
            instance.connectedAtOnce = true;    // a client came before we listened
            return true;
        }
        if (GetLastError() == ERROR_IO_PENDING)
            return false;
        if (GetLastError() != ERROR_NO_DATA)
            break;
        DisconnectNamedPipe(instance.pipe);
    }
    instance.step = Step::Idle;                 // tried again by Serve's retry timeout
    // The event is manual-reset: left signalled, it would wake Serve over and over instead of
    // letting the retry timeout pass.
    ResetEvent(instance.event);
    return false;
}

bool PipeServer::Read(Instance& instance, Step step)
{
    // The step is set before the read starts, because Started may restart the instance and leave
    // it listening or idle, which a later assignment would overwrite.
    instance.step = step;
    instance.overlapped = OVERLAPPED{};
    instance.overlapped.hEvent = instance.event;
    return Started(instance, ReadFile(instance.pipe, instance.in, sizeof instance.in, nullptr, &instance.overlapped));
}

bool PipeServer::Reply(Instance& instance, const LinkReply& reply)
{
    instance.step = Step::Writing;
    // The write may still be running after this returns, so it needs a buffer that lives in the
    // instance and not the caller's local reply.
    instance.out = reply;
    instance.overlapped = OVERLAPPED{};
    instance.overlapped.hEvent = instance.event;
    return Started(instance, WriteFile(instance.pipe, &instance.out, sizeof instance.out, nullptr, &instance.overlapped));
}

bool PipeServer::Restart(Instance& instance)
{
    // Only the connection that owns the mailbox closes it. A client turned away before it got a
    // number still has connection 0, and host_ is not told about it.
    if (instance.connection != 0 && instance.connection == mailbox_.Connection())
        mailbox_.Close();
    if (instance.connection != 0)
        host_.Disconnected(instance.connection);
    instance.connection = 0;
    instance.oversized = false;
    DisconnectNamedPipe(instance.pipe);
    return Listen(instance);
}

LinkReply PipeServer::Answer(Instance& instance, DWORD received)
{
    LinkRequest request{};
    // Cleared for each message, so that a malformed one whose echoed kind is Open cannot use a
    // wish left by an earlier request.
    instance.wantsMailbox = false;
    if (!instance.oversized && ReadRequest(instance.in, received, request) == LinkCheck::Ok) {
        instance.wantsMailbox = LinkKind(request.header.kind) == LinkKind::Open
                             && (request.flags & LINK_OPEN_WANTS_MAILBOX) != 0;
        return host_.Handle(request, instance.connection);
    }

    // Answer what can be told of the message, so a client can match the refusal to it.
    LinkReply reply = MakeErrorReply(ERR_MALFORMED_MESSAGE);
    // For an oversized message the buffer now holds the last piece, so the header that Finish
    // saved from the first piece is used instead.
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
    if (instance.step == Step::Idle) {
        ResetEvent(instance.event);
    } else if (!instance.connectedAtOnce && !HasOverlappedIoCompleted(&instance.overlapped)) {
        // Woken by an earlier completion's signal: clear it, unless the operation ended meanwhile.
        ResetEvent(instance.event);
        // An operation that ended between the first look and the reset has just had its signal
        // wiped. Without this second look nothing would wake the instance for it.
        if (!HasOverlappedIoCompleted(&instance.overlapped))
            return;
    }
    while (Finish(instance)) {
    }
}

// Takes the result of the instance's finished operation and starts the next one; true when that
// one has finished too.
bool PipeServer::Finish(Instance& instance)
{
    DWORD transferred = 0;
    BOOL ok = instance.step != Step::Idle
           && (instance.connectedAtOnce || GetOverlappedResult(instance.pipe, &instance.overlapped, &transferred, FALSE));
    // Taken at once, before later calls can overwrite the thread's last error.
    const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
    instance.connectedAtOnce = false;

    switch (instance.step) {
    case Step::Idle:
        return Restart(instance);
    case Step::Listening: {
        ULONG client = 0;
        // The client's process is checked before anything is read, so host_ sees no request from a
        // process that fails the check.
        if (!ok || !GetNamedPipeClientProcessId(instance.pipe, &client) || !RunsAsCurrentUser(client))
            return Restart(instance);
        instance.connection = ++lastConnection_;
        instance.clientProcessId = client;
        return Read(instance, Step::Reading);
    }
    case Step::Reading:
    case Step::Draining:
        if (ok) {
            LinkReply reply = Answer(instance, transferred);
            const LinkKind kind = LinkKind(reply.header.kind);
            // Mailbox changes come before Reply, which copies the reply for sending; a change made
            // to it afterwards would not reach the client.
            if (kind == LinkKind::Open && reply.handle != 0 && instance.wantsMailbox)
                mailbox_.Open(instance.connection, instance.clientProcessId, reply);
            else if (kind == LinkKind::Close && reply.status == STATUS_OK && mailbox_.Connection() == instance.connection)
                mailbox_.Close();
            return Reply(instance, reply);
        }
        // A message of two and a half buffers takes three reads: the first saves the header and
        // marks it oversized, the second also reports more data, and the third succeeds, so Answer
        // refuses the whole message once.
        if (error == ERROR_MORE_DATA) {
            if (!instance.oversized)
                std::memcpy(&instance.header, instance.in, sizeof instance.header);
            instance.oversized = true;
            return Read(instance, Step::Draining);
        }
        return Restart(instance);
    case Step::Writing:
        return ok ? Read(instance, Step::Reading) : Restart(instance);
    }
    return false;
}

}  // namespace vmod
