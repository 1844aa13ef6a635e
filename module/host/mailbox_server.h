// The program's end of a mailbox (see link_protocol.h): a thread answering the requests that the
// client holding the module puts into shared memory.
#pragma once

#include "module_host.h"
#include "win32_handles.h"

#include <windows.h>

#include <atomic>
#include <thread>

namespace vmod {

class MailboxServer {
public:
    // After a request, the thread watches for the next one this long before it sleeps: a client
    // calling back to back posts its next request within a few microseconds, and a client that
    // pauses costs no more than this per pause.
    static constexpr int64_t WATCH_US = 50;

    explicit MailboxServer(ModuleHost& host) : host_(host) {}
    ~MailboxServer();
    MailboxServer(const MailboxServer&) = delete;
    MailboxServer& operator=(const MailboxServer&) = delete;

    // Creates the mailbox for a connection, puts its handles into the client's process and has
    // the answering thread serve it. On success the reply to the Open names the handles; on
    // failure it names none and the client keeps to the pipe.
    void Open(ConnectionId connection, DWORD clientProcessId, LinkReply& openReply);
    // Stops answering and lets the mailbox go; the thread waits for the next Open.
    void Close();
    ConnectionId Connection() const { return connection_; }

private:
    // The one answering thread, started at the first Open and kept: under Wine a new thread costs
    // milliseconds of CPU (its whole stack is cleared), and clients may open and close the module
    // dozens of times a second.
    bool StartThread();
    void Run();
    void Serve();
    void ServeUntilStopped();
    void Answer(uint32_t sequence);

    ModuleHost& host_;
    ConnectionId connection_ = 0;
    MailboxMapping box_;
    UniqueHandle requestReady_;
    UniqueHandle replyReady_;
    UniqueHandle quit_;   // set by Close: the mailbox's serving ends
    UniqueHandle begin_;  // set by Open when a mailbox is ready to serve, and at the end to finish
    UniqueHandle ended_;  // set by the thread when it has stopped serving a mailbox
    bool serving_ = false;
    // Set by Close before it signals quit_: a client posting without pause keeps the thread from
    // ever sleeping, so the thread also looks here while it watches and before each answer.
    std::atomic<bool> stopping_{false};
    std::atomic<bool> finishing_{false};
    std::thread thread_;
};

}  // namespace vmod
