/*
 * Answers a client process's requests through a block of shared memory, with events to wake
 * whichever side sleeps. Open creates the block and the events, duplicates their handles into the
 * client and starts a thread on Serve. Serve watches the posted counter and lets Answer pass a
 * copy of the request to the host, store the reply and then advance answered. Close must end the
 * thread before it releases the memory and handles the thread uses.
 */
#include "mailbox_server.h"

#include <cstring>

namespace vmod {

namespace {

int64_t NowUs()
{
    // Whole seconds and the remainder are converted apart so that the product with 1000000 stays
    // small. At 10000000 counts a second, 25000000 gives 2 * 1000000 + 500000 = 2500000.
    static const int64_t perSecond = [] { LARGE_INTEGER f; QueryPerformanceFrequency(&f); return f.QuadPart; }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart / perSecond * 1000000 + now.QuadPart % perSecond * 1000000 / perSecond;
}

}

void MailboxServer::Open(ConnectionId connection, DWORD clientProcessId, LinkReply& openReply)
{
    // Ends an earlier session first: assigning to thread_ while it is still joinable would
    // terminate the program.
    Close();
    HANDLE client = OpenProcess(PROCESS_DUP_HANDLE, FALSE, clientProcessId);
    if (client == nullptr)
        return;
    section_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(LinkMailbox), nullptr);
    if (section_)
        box_ = static_cast<LinkMailbox*>(MapViewOfFile(section_, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(LinkMailbox)));
    // The two ready events reset themselves when a wait takes them; quit_ is manual and stays set.
    requestReady_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    replyReady_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    quit_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);

    HANDLE theirs[3] = {};
    const HANDLE ours[3] = {section_, requestReady_, replyReady_};
    bool shared = box_ && requestReady_ && replyReady_ && quit_;
    for (int i = 0; shared && i < 3; ++i)
        shared = DuplicateHandle(GetCurrentProcess(), ours[i], client, &theirs[i], 0, FALSE, DUPLICATE_SAME_ACCESS) != 0;
    if (!shared) {
        // These handle values belong to the client's table, so CloseHandle cannot close them from
        // here; duplicating with DUPLICATE_CLOSE_SOURCE does.
        for (HANDLE handle : theirs)
            if (handle)
                DuplicateHandle(client, handle, nullptr, nullptr, 0, FALSE, DUPLICATE_CLOSE_SOURCE);
        CloseHandle(client);
        Close();
        return;
    }
    CloseHandle(client);
    connection_ = connection;
    // Close left the flag set, and Serve would return at once if it started that way.
    stopping_.store(false);
    openReply.mailbox = uint32_t(uintptr_t(theirs[0]));
    openReply.mailboxRequestReady = uint32_t(uintptr_t(theirs[1]));
    openReply.mailboxReplyReady = uint32_t(uintptr_t(theirs[2]));
    thread_ = std::thread(&MailboxServer::Serve, this);
}

void MailboxServer::Close()
{
    stopping_.store(true);
    if (quit_)
        SetEvent(quit_);
    if (thread_.joinable())
        thread_.join();
    if (box_)
        UnmapViewOfFile(box_);
    for (HANDLE handle : {section_, requestReady_, replyReady_, quit_})
        if (handle)
            CloseHandle(handle);
    section_ = requestReady_ = replyReady_ = quit_ = nullptr;
    box_ = nullptr;
    connection_ = 0;
}

void MailboxServer::Serve()
{
    uint32_t seen = 0;
    while (!stopping_.load()) {
        // Calls come in bursts: watch for the next one a while before going to sleep.
        const int64_t until = NowUs() + WATCH_US;
        while (box_->posted.load() == seen && NowUs() < until && !stopping_.load())
            YieldProcessor();
        if (box_->posted.load() == seen) {
            box_->programAsleep.store(1);
            // A request posted just before the flag went up may have come without a signal, so the
            // counter is read again before sleeping.
            if (box_->posted.load() == seen) {
                HANDLE waits[] = {quit_, requestReady_};
                DWORD woke = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
                box_->programAsleep.store(0);
                // Index 1 is requestReady_. The quit event or a failed wait ends the thread.
                if (woke != WAIT_OBJECT_0 + 1)
                    return;
                continue;   // look again: the signal may be left from a request already answered
            }
            box_->programAsleep.store(0);
        }
        if (stopping_.load())
            return;
        seen = box_->posted.load();
        Answer(seen);
    }
}

void MailboxServer::Answer(uint32_t sequence)
{
    // The client can write the shared request at any moment: check and use a copy only.
    unsigned char copy[sizeof(LinkRequest)];
    std::memcpy(copy, &box_->request, sizeof copy);
    LinkRequest request{};
    LinkReply reply;
    const bool valid = ReadRequest(copy, sizeof copy, request) == LinkCheck::Ok;
    const LinkKind kind = LinkKind(request.header.kind);
    if (valid && kind != LinkKind::Open && kind != LinkKind::Close) {
        reply = host_.Handle(request, connection_);
    } else {
        reply = MakeErrorReply(ERR_MALFORMED_MESSAGE);
        LinkHeader header;
        std::memcpy(&header, copy, sizeof header);
        // Kind and sequence are echoed only when the magic shows that the bytes are a request
        // header.
        if (header.magic == LINK_REQUEST_MAGIC) {
            reply.header.kind = header.kind;
            reply.header.sequence = header.sequence;
        }
    }
    // The reply must be in place before answered changes, since that change announces it.
    std::memcpy(&box_->reply, &reply, sizeof reply);
    box_->answered.store(sequence);
    if (box_->clientAsleep.load() == 1)
        SetEvent(replyReady_);
}

}  // namespace vmod
