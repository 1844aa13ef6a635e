// The client end of the link: one pipe connection to VirtualModule.exe, over which each request
// gets its reply within a time limit, and the mailbox that the program may hand over with an
// Open (see link_protocol.h). Any failure of the transport (no server, a broken pipe, the
// program's end, no reply in time, a malformed reply) drops the connection, so a later exchange
// fails at once.
#pragma once

#include "link_protocol.h"
#include "module_status.h"
#include "win32_handles.h"

#include <windows.h>

class LinkConnection {
public:
    LinkConnection();
    ~LinkConnection();
    LinkConnection(const LinkConnection&) = delete;
    LinkConnection& operator=(const LinkConnection&) = delete;

    // Connects to the program's pipe within timeoutMs, waiting while every instance is busy, and
    // accepts it only when its server runs as the current user. ERR_LINK_LOST when no program is
    // there or it cannot be trusted, ERR_LINK_TIMEOUT when it stayed busy.
    vmod::Status Connect(DWORD timeoutMs);
    bool Connected() const { return pipe_.Valid(); }
    void Disconnect();
    // Process id of the program at the other end; 0 when not connected.
    DWORD ServerProcessId() const { return serverProcessId_; }

    // Sends the request (its sequence number is set here) and waits up to timeoutMs for the
    // matching reply: through the mailbox when there is one, else over the pipe. Returns the
    // transport's status; the module's own is in reply.status.
    vmod::Status Exchange(LinkRequest& request, LinkReply& reply, DWORD timeoutMs);
    // The same, always over the pipe.
    vmod::Status ExchangeOverPipe(LinkRequest& request, LinkReply& reply, DWORD timeoutMs);
    // Takes the mailbox offered by a valid reply to an Open; without one, requests keep to the
    // pipe. The offered handles are ours from then on and go with the connection; values that do
    // not name a section we can map are left alone, never closed blindly.
    void AcceptMailbox(const LinkReply& openReply);

private:
    vmod::Status Complete(BOOL started, DWORD& transferred, ULONGLONG deadline);
    vmod::Status ExchangeOverMailbox(LinkRequest& request, LinkReply& reply, DWORD timeoutMs);
    vmod::Status Fail(vmod::Status status);
    void DropMailbox();

    UniqueHandle pipe_;
    UniqueHandle event_;
    // The operation on the pipe, if any; it is always over before the pipe or buffers go.
    OVERLAPPED overlapped_{};
    DWORD serverProcessId_ = 0;
    UniqueHandle server_;  // the program's process, signalled when it ends
    MailboxMapping mailbox_;
    UniqueHandle requestReady_;
    UniqueHandle replyReady_;
    uint32_t sequence_ = 0;
    LinkRequest out_{};
    unsigned char in_[sizeof(LinkReply) + 1] = {};
};
