// The program's end of the link: a thread serving a few pipe instances at once with overlapped
// I/O, so that an idle or misbehaving client never holds up another. Each request is read as
// one message, checked, answered by the host, and the reply written back; a message that fails
// the checks is answered with ERR_MALFORMED_MESSAGE and the connection goes on being served.
// The connection holding the module open also gets a mailbox when its Open asks for one (see
// link_protocol.h).
#pragma once

#include "mailbox_server.h"
#include "module_host.h"
#include "win32_handles.h"

#include <windows.h>

#include <array>
#include <thread>

namespace vmod {

class PipeServer {
public:
    static constexpr int INSTANCES = 4;
    // An instance that could not listen is tried again after this long, while the others serve.
    static constexpr DWORD IDLE_RETRY_MS = 50;

    explicit PipeServer(ModuleHost& host) : host_(host) {}
    ~PipeServer() { Stop(); }
    PipeServer(const PipeServer&) = delete;
    PipeServer& operator=(const PipeServer&) = delete;

    // Creates the pipe instances for the current user and starts serving. False when the pipe
    // could not be created (its name taken, or no security descriptor).
    bool Start();
    // Ends the serving thread and closes every instance; clients see a broken pipe.
    void Stop();

private:
    // What an instance is doing, and what comes next when that ends (Finish):
    //
    //   step       ends with                               next
    //   Idle       the retry timeout                       Listening
    //   Listening  a client running as the current user    Reading
    //   Reading    a whole message                         Writing its answer, or its refusal
    //              a longer message than any request       Draining
    //   Draining   the rest of that message                Writing its refusal
    //              more of it still                        Draining
    //   Writing    the reply sent                          Reading
    //   any        anything else (the client left, ...)    Listening, the connection ended
    enum class Step { Idle,
                      Listening,
                      Reading,
                      Draining,
                      Writing };
    struct Instance {
        UniqueHandle pipe;
        UniqueHandle event;
        OVERLAPPED overlapped{};
        Step step = Step::Idle;
        ConnectionId connection = 0;
        bool oversized = false;
        bool connectedAtOnce = false;  // ConnectNamedPipe found a client waiting
        bool wantsMailbox = false;     // the request just answered is an Open asking for one
        DWORD clientProcessId = 0;
        LinkHeader header{};  // of an oversized message, for its reply
        unsigned char in[sizeof(LinkRequest)] = {};
        LinkReply out{};
    };

    void Serve();
    void ServeUntilStopped();
    void Advance(Instance& instance);
    bool Finish(Instance& instance);
    // Each starts the instance's next operation and returns true when it finished at once.
    bool Listen(Instance& instance);
    bool Read(Instance& instance, Step step);
    bool Reply(Instance& instance, const LinkReply& reply);
    bool Restart(Instance& instance);
    // Cancels the instance's operation in flight, if any, and waits for it to end.
    void CancelOperation(Instance& instance);
    // Ends the instance's connection at once: its operation cancelled, the pipe disconnected.
    void Hangup(Instance& instance);
    bool Started(Instance& instance, BOOL done);
    // Takes the connected client if it runs as the current user, giving it a connection id.
    bool Accept(Instance& instance);
    // The reply to the message just read; opens or closes the mailbox that goes with it.
    LinkReply Respond(Instance& instance, DWORD received);
    // Keeps the header of a message too long to read at once; its rest is drained next.
    Step Oversized(Instance& instance);
    LinkReply Answer(Instance& instance, DWORD received);

    ModuleHost& host_;
    std::array<Instance, INSTANCES> instances_;
    MailboxServer mailbox_{host_};
    UniqueHandle stop_;
    std::thread thread_;
    ConnectionId lastConnection_ = 0;
};

}  // namespace vmod
