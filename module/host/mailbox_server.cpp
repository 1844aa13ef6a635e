#include "mailbox_server.h"

#include <cstring>
#include <exception>
#include <iterator>

namespace vmod {

namespace {

// Reading the clock costs a system call under Wine, far longer than a look at the mailbox: the
// watch looks this many times between readings, so that a request is seen as soon as it comes.
constexpr int LOOKS_PER_CLOCK_READING = 32;

int64_t NowUs()
{
    static const int64_t perSecond = [] { LARGE_INTEGER f; QueryPerformanceFrequency(&f); return f.QuadPart; }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart / perSecond * 1000000 + now.QuadPart % perSecond * 1000000 / perSecond;
}

}

MailboxServer::~MailboxServer()
{
    Close();
    if (thread_.joinable()) {
        finishing_.store(true);
        SetEvent(begin_.Get());
        thread_.join();
    }
}

bool MailboxServer::StartThread()
{
    if (thread_.joinable())
        return true;
    quit_.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    begin_.Reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    ended_.Reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!quit_ || !begin_ || !ended_)
        return false;
    try {
        thread_ = std::thread(&MailboxServer::Run, this);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

void MailboxServer::Open(ConnectionId connection, DWORD clientProcessId, LinkReply& openReply)
{
    Close();
    UniqueHandle client(OpenProcess(PROCESS_DUP_HANDLE, FALSE, clientProcessId));
    if (!client || !StartThread())
        return;
    box_.Create();
    requestReady_.Reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    replyReady_.Reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));

    HANDLE theirs[3] = {};
    const HANDLE ours[3] = {box_.Section(), requestReady_.Get(), replyReady_.Get()};
    bool shared = box_ && requestReady_ && replyReady_;
    for (int i = 0; shared && i < 3; ++i)
        shared = DuplicateHandle(GetCurrentProcess(), ours[i], client.Get(), &theirs[i], 0, FALSE, DUPLICATE_SAME_ACCESS) != 0;
    if (!shared) {
        for (HANDLE handle : theirs)
            if (handle)
                DuplicateHandle(client.Get(), handle, nullptr, nullptr, 0, FALSE, DUPLICATE_CLOSE_SOURCE);
        Close();
        return;
    }
    connection_ = connection;
    stopping_.store(false);
    ResetEvent(quit_.Get());
    serving_ = true;
    SetEvent(begin_.Get());
    openReply.mailbox = uint32_t(uintptr_t(theirs[0]));
    openReply.mailboxRequestReady = uint32_t(uintptr_t(theirs[1]));
    openReply.mailboxReplyReady = uint32_t(uintptr_t(theirs[2]));
}

void MailboxServer::Close()
{
    stopping_.store(true);
    if (serving_) {
        SetEvent(quit_.Get());
        WaitForSingleObject(ended_.Get(), INFINITE);
        serving_ = false;
    }
    box_.Reset();
    requestReady_.Reset();
    replyReady_.Reset();
    connection_ = 0;
}

// The answering thread: one mailbox after another, as Open hands them over.
void MailboxServer::Run()
{
    for (;;) {
        WaitForSingleObject(begin_.Get(), INFINITE);
        if (finishing_.load())
            return;
        Serve();
        SetEvent(ended_.Get());
    }
}

// Serves one mailbox: nothing thrown may leave it. Answering stops; the client's next call then
// times out and it gives the link up.
void MailboxServer::Serve()
{
    try {
        ServeUntilStopped();
    } catch (...) {
    }
}

void MailboxServer::ServeUntilStopped()
{
    uint32_t seen = 0;
    while (!stopping_.load()) {
        // Calls come in bursts: watch for the next one a while before going to sleep.
        const int64_t until = NowUs() + WATCH_US;
        bool posted = false;
        do {
            for (int look = 0; look < LOOKS_PER_CLOCK_READING && !posted; ++look) {
                YieldProcessor();
                posted = box_->posted.load() != seen;
            }
        } while (!posted && NowUs() < until && !stopping_.load());
        if (box_->posted.load() == seen) {
            box_->programAsleep.store(1);
            if (box_->posted.load() == seen) {
                HANDLE waits[] = {quit_.Get(), requestReady_.Get()};
                DWORD woke = WaitForMultipleObjects(DWORD(std::size(waits)), waits, FALSE, INFINITE);
                box_->programAsleep.store(0);
                if (woke != WAIT_OBJECT_0 + 1)
                    return;
                continue;  // look again: the signal may be left from a request already answered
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
    const bool valid = ReadRequest(copy, sizeof copy, request) == LinkCheck::Ok;
    const LinkKind kind = LinkKind(request.header.kind);
    // Open and Close hold the module through the pipe connection: never through the mailbox.
    const LinkReply reply = valid && kind != LinkKind::Open && kind != LinkKind::Close
                                ? host_.Handle(request, connection_)
                                : MakeRefusal(copy, sizeof copy, ERR_MALFORMED_MESSAGE);
    std::memcpy(&box_->reply, &reply, sizeof reply);
    box_->answered.store(sequence);
    if (box_->clientAsleep.load() == 1)
        SetEvent(replyReady_.Get());
}

}  // namespace vmod
