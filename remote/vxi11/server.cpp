/*
 * Runs the VXI-11 procedures for many connections without blocking. Handle reads the RPC header
 * and sends the call to the port mapper, the abort channel or the core channel; a core call is
 * decoded into a Call and run, and one that must wait is kept in waiting_. Poll runs the waiting
 * calls again from the start and returns the replies that have become ready, while NextDeadline
 * tells when the next one times out. The calls share the links, each with its own input and
 * output, and one lock, whose owner is a link id or 0 for none.
 */
#include "server.h"

#include "error_queue.h"

#include <algorithm>
#include <cctype>

namespace vxi11 {

namespace {

enum CoreProcedure : uint32_t {
    PROC_NULL = 0,
    CREATE_LINK = 10,
    DEVICE_WRITE = 11,
    DEVICE_READ = 12,
    DEVICE_READSTB = 13,
    DEVICE_TRIGGER = 14,
    DEVICE_CLEAR = 15,
    DEVICE_REMOTE = 16,
    DEVICE_LOCAL = 17,
    DEVICE_LOCK = 18,
    DEVICE_UNLOCK = 19,
    DEVICE_ENABLE_SRQ = 20,
    DEVICE_DOCMD = 22,
    DESTROY_LINK = 23,
    CREATE_INTR_CHAN = 25,
    DESTROY_INTR_CHAN = 26,
};
constexpr uint32_t DEVICE_ABORT_PROC = 1;
// Stands beside the device error codes as a gate result meaning "try again later"; the handlers
// turn it into Step::Wait and never write it to a reply.
constexpr int32_t WAIT = -1;
constexpr std::size_t MAX_DEVICE_NAME = 256;
constexpr std::size_t MAX_SRQ_HANDLE = 40;

bool IsDeviceName(const std::string& name)
{
    static const char INST0[] = "inst0";
    if (name.size() != sizeof INST0 - 1)
        return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(name[i])) != INST0[i])
            return false;
    return true;
}

uint64_t After(uint64_t nowMs, uint32_t timeoutMs)
{
    // The timeout is added in 64 bits, so a long one does not wrap at 32; After(1000, 2000) is
    // 3000, and a timeout of 0 is due at once.
    return nowMs + timeoutMs;
}

}  // namespace

// A core channel procedure: its number, the reader of its arguments (false when they do not
// decode) and what runs it.
struct Server::Procedure {
    uint32_t number;
    bool (*decode)(XdrReader& in, Call& call);
    // Null for a procedure that has nothing to do but succeed. It may be run many times for one
    // call, so it must return Step::Wait before it changes any state.
    Step (Server::*run)(Call& call, uint64_t nowMs, XdrWriter& out);
};

const Server::Procedure* Server::FindProcedure(uint32_t number)
{
    using Call = Server::Call;
    // The argument layouts several procedures share.
    const auto none = [](XdrReader&, Call&) { return true; };
    const auto generic = [](XdrReader& in, Call& c) {  // lid, flags, lock_timeout, io_timeout
        return in.I32(c.lid) && in.U32(c.flags) && in.U32(c.lockTimeout) && in.U32(c.ioTimeout);
    };
    const auto lidOnly = [](XdrReader& in, Call& c) { return in.I32(c.lid); };
    // The reads follow the wire order, which differs between procedures: Write has io_timeout
    // before lock_timeout, the generic layout the reverse. The table is static, so the pointer a
    // waiting Call keeps to its entry stays valid.
    static const Procedure PROCEDURES[] = {
        {PROC_NULL, none, nullptr},
        {CREATE_LINK,
         [](XdrReader& in, Call& c) {  // clientId, lockDevice, lock_timeout, device
             int32_t clientId = 0;
             return in.I32(clientId) && in.Bool(c.lockDevice) && in.U32(c.lockTimeout) &&
                    in.Opaque(c.data, MAX_DEVICE_NAME);
         },
         &Server::CreateLink},
        {DEVICE_WRITE,
         [](XdrReader& in, Call& c) {  // lid, io_timeout, lock_timeout, flags, data
             return in.I32(c.lid) && in.U32(c.ioTimeout) && in.U32(c.lockTimeout) && in.U32(c.flags) &&
                    in.Opaque(c.data, MAX_RECORD_BYTES);
         },
         &Server::Write},
        {DEVICE_READ,
         [](XdrReader& in, Call& c) {  // lid, requestSize, io_timeout, lock_timeout, flags, termChar
             return in.I32(c.lid) && in.U32(c.requestSize) && in.U32(c.ioTimeout) && in.U32(c.lockTimeout) &&
                    in.U32(c.flags) && in.U32(c.termChar);
         },
         &Server::Read},
        {DEVICE_READSTB, generic, &Server::ReadStatusByte},
        {DEVICE_TRIGGER, generic, &Server::NotSupported},
        {DEVICE_CLEAR, generic, &Server::Clear},
        {DEVICE_REMOTE, generic, &Server::RemoteOrLocal},
        {DEVICE_LOCAL, generic, &Server::RemoteOrLocal},
        {DEVICE_LOCK,
         [](XdrReader& in, Call& c) {  // lid, flags, lock_timeout
             return in.I32(c.lid) && in.U32(c.flags) && in.U32(c.lockTimeout);
         },
         &Server::Lock},
        {DEVICE_UNLOCK, lidOnly, &Server::Unlock},
        {DEVICE_ENABLE_SRQ,
         [](XdrReader& in, Call& c) {  // lid, enable, handle<40>
             bool enable = false;
             std::string handle;
             return in.I32(c.lid) && in.Bool(enable) && in.Opaque(handle, MAX_SRQ_HANDLE);
         },
         &Server::NotSupported},
        {DEVICE_DOCMD,
         [](XdrReader& in, Call& c) {  // lid, flags, io_timeout, lock_timeout, cmd, network_order, datasize, data_in
             int32_t number = 0;
             bool networkOrder = false;
             std::string dataIn;
             return in.I32(c.lid) && in.U32(c.flags) && in.U32(c.ioTimeout) && in.U32(c.lockTimeout) &&
                    in.I32(number) && in.Bool(networkOrder) && in.I32(number) && in.Opaque(dataIn, MAX_RECORD_BYTES);
         },
         &Server::DoCommand},
        {DESTROY_LINK, lidOnly, &Server::DestroyLink},
        {CREATE_INTR_CHAN,
         [](XdrReader& in, Call&) {  // hostAddr, hostPort, progNum, progVers, progFamily
             uint32_t word = 0;
             // word ends up holding progFamily, the last one read, so the check for 0 or 1 applies
             // to that alone.
             return in.U32(word) && in.U32(word) && in.U32(word) && in.U32(word) && in.U32(word) && word <= 1;
         },
         &Server::CreateInterruptChannel},
        {DESTROY_INTR_CHAN, none, &Server::DestroyInterruptChannel},
    };
    for (const Procedure& procedure : PROCEDURES)
        if (procedure.number == number)
            return &procedure;
    return nullptr;
}

void Server::SetPorts(uint16_t core, uint16_t abort)
{
    // CreateLink reports the abort port from here, so the ports have to be set before clients
    // create links.
    registrations_[0].port = core;
    registrations_[1].port = abort;
}

bool Server::Handle(Service service, ConnectionId connection, std::string_view record, uint32_t localAddress,
                    uint64_t nowMs, std::string& reply)
{
    XdrReader in(record);
    CallHeader header;
    switch (ReadCallHeader(in, header, reply)) {
    case HeaderRead::Ignored:
        // False here means that no reply will come; from HandleCore it means that the reply comes
        // later from Poll. Waiting tells the two apart.
        return false;
    case HeaderRead::Answered:
        return true;
    case HeaderRead::Call:
        break;
    }
    const uint32_t program = service == Service::PortMapper ? PORTMAP_PROGRAM
                             : service == Service::Core     ? CORE_PROGRAM
                                                            : ABORT_PROGRAM;
    if (header.program != program) {
        reply = ErrorReply(header.xid, RPC_PROG_UNAVAIL);
        return true;
    }
    if (service == Service::PortMapper) {
        reply = PortMapperReply(header, in, registrations_, 2, localAddress);
        return true;
    }
    if (header.version != CORE_VERSION) {
        reply = ProgramMismatchReply(header.xid, CORE_VERSION, CORE_VERSION);
        return true;
    }
    if (service == Service::Abort) {
        reply = HandleAbort(header, in);
        return true;
    }
    return HandleCore(header, in, connection, nowMs, reply);
}

std::string Server::HandleAbort(const CallHeader& header, XdrReader& arguments)
{
    if (header.procedure == PROC_NULL)
        return SuccessReply(header.xid).Take();
    if (header.procedure != DEVICE_ABORT_PROC)
        return ErrorReply(header.xid, RPC_PROC_UNAVAIL);
    int32_t lid = 0;
    if (!arguments.I32(lid))
        return ErrorReply(header.xid, RPC_GARBAGE_ARGS);
    XdrWriter out = SuccessReply(header.xid);
    if (links_.count(lid) == 0) {
        out.I32(DEVICE_INVALID_LINK);
        return out.Take();
    }
    // Only marks the calls: the abort itself is answered now, and each marked call gets its own
    // DEVICE_ABORT reply when Poll next runs it.
    for (Call& call : waiting_)
        if (call.lid == lid)
            call.aborted = true;
    out.I32(DEVICE_OK);
    return out.Take();
}

bool Server::HandleCore(const CallHeader& header, XdrReader& arguments, ConnectionId connection, uint64_t nowMs,
                        std::string& reply)
{
    Call call;
    call.connection = connection;
    call.xid = header.xid;
    call.procedure = FindProcedure(header.procedure);
    if (call.procedure == nullptr || !call.procedure->decode(arguments, call)) {
        reply = ErrorReply(header.xid, call.procedure != nullptr ? RPC_GARBAGE_ARGS : RPC_PROC_UNAVAIL);
        return true;
    }
    // Both deadlines count from the call's arrival and are not moved by later tries, so time spent
    // waiting for the lock also uses up the I/O timeout.
    call.lockDeadline = After(nowMs, call.lockTimeout);
    call.ioDeadline = After(nowMs, call.ioTimeout);
    if (Run(call, nowMs, reply) == Step::Done)
        return true;
    waiting_.push_back(std::move(call));
    return false;
}

bool Server::Waiting(ConnectionId connection) const
{
    return std::any_of(waiting_.begin(), waiting_.end(), [&](const Call& c) { return c.connection == connection; });
}

std::vector<Answer> Server::Poll(uint64_t nowMs)
{
    std::vector<Answer> answers;
    // Calls end in the order they came: of two waiting for the lock, the older gets it.
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        std::string reply;
        if (Run(*it, nowMs, reply) == Step::Done) {
            answers.push_back({it->connection, std::move(reply)});
            it = waiting_.erase(it);
        } else {
            ++it;
        }
    }
    return answers;
}

uint64_t Server::NextDeadline() const
{
    uint64_t next = NO_DEADLINE;
    for (const Call& call : waiting_) {
        if (call.aborted)
            return 0;
        // A call counts by the wait it is in now. With a lockDeadline of 3000 and an ioDeadline of
        // 5000 the result is 3000 while another link holds the lock and 5000 once it is free.
        const bool lockWait = lockOwner_ != 0 && lockOwner_ != call.lid;
        next = std::min(next, lockWait ? call.lockDeadline : call.ioDeadline);
    }
    return next;
}

void Server::Closed(ConnectionId connection)
{
    // The waiting calls go, as their replies would have nowhere to go, and so do the links with
    // their unread output. The lock is freed too, or other links would wait for an owner that is
    // gone.
    waiting_.remove_if([&](const Call& c) { return c.connection == connection; });
    for (auto it = links_.begin(); it != links_.end();) {
        if (it->second.connection == connection) {
            if (lockOwner_ == it->first)
                lockOwner_ = 0;
            it = links_.erase(it);
        } else {
            ++it;
        }
    }
}

Server::Link* Server::Find(const Call& call)
{
    auto it = links_.find(call.lid);
    // A link id works only on the connection that created it; from another it is treated as
    // unknown.
    if (it == links_.end() || it->second.connection != call.connection)
        return nullptr;
    return &it->second;
}

int32_t Server::LockGate(const Call& call, uint64_t nowMs) const
{
    if (lockOwner_ == 0 || lockOwner_ == call.lid)
        return DEVICE_OK;
    // CreateLink's arguments have no flags word, so lockDevice stands in for FLAG_WAITLOCK. At the
    // deadline itself the answer is already DEVICE_LOCKED, so a lock timeout of 0 never waits.
    const bool mayWait = call.procedure->number == CREATE_LINK ? call.lockDevice : (call.flags & FLAG_WAITLOCK) != 0;
    return mayWait && nowMs < call.lockDeadline ? WAIT : DEVICE_LOCKED;
}

int32_t Server::Gate(const Call& call, uint64_t nowMs, Link*& link)
{
    link = Find(call);
    // Tested before the lock, so that an aborted call stops waiting even while another link holds
    // it. link can be null here: callers use it only on DEVICE_OK.
    if (call.aborted)
        return DEVICE_ABORT;  // a call that waited: its reply is the error and empty results
    return link ? LockGate(call, nowMs) : DEVICE_INVALID_LINK;
}

void Server::Release(int32_t lid)
{
    if (lockOwner_ == lid)
        lockOwner_ = 0;
}

void Server::DropOutput(Link& link)
{
    link.output.clear();
    link.outputBytes = 0;
    link.readOffset = 0;
}

void Server::Queue(Link& link, const std::string& response)
{
    // The newline added below counts too. Were the limit 100, a 10-character response on top of 95
    // unread bytes would make 106: the 95 are dropped and the new answer is queued alone.
    const std::size_t size = response.size() + 1;
    if (link.outputBytes + size > MAX_OUTPUT_BYTES) {
        // The client asks without reading: what it has not read is dropped, as when a new
        // query interrupts an unread answer.
        DropOutput(link);
        instrument_.QueryError(scpi::ERR_QUERY_INTERRUPTED);
        if (size > MAX_OUTPUT_BYTES)
            return;
    }
    link.output.push_back(response + '\n');
    link.outputBytes += size;
}

Server::Step Server::Run(Call& call, uint64_t nowMs, std::string& reply)
{
    // A fresh writer for each try, so a try that ends in Wait leaves nothing behind in the reply.
    XdrWriter out = SuccessReply(call.xid);
    if (call.procedure->run != nullptr && (this->*call.procedure->run)(call, nowMs, out) == Step::Wait)
        return Step::Wait;
    reply = out.Take();
    return Step::Done;
}

Server::Step Server::ReadStatusByte(Call& call, uint64_t nowMs, XdrWriter& out)
{
    Link* link = nullptr;
    const int32_t gate = Gate(call, nowMs, link);
    if (gate == WAIT)
        return Step::Wait;
    out.I32(gate);
    // Only this link's unread output counts as a message available; answers waiting on other links
    // do not show.
    out.U32(gate == DEVICE_OK ? instrument_.StatusByte(!link->output.empty()) : 0);
    return Step::Done;
}

Server::Step Server::Clear(Call& call, uint64_t nowMs, XdrWriter& out)
{
    Link* link = nullptr;
    const int32_t gate = Gate(call, nowMs, link);
    if (gate == WAIT)
        return Step::Wait;
    if (gate == DEVICE_OK) {
        // A new splitter forgets a line begun but not ended, so the next write does not continue
        // it. Other links keep their input and output.
        link->input = scpi::LineSplitter();
        DropOutput(*link);
    }
    out.I32(gate);
    return Step::Done;
}

Server::Step Server::RemoteOrLocal(Call& call, uint64_t nowMs, XdrWriter& out)
{
    Link* link = nullptr;
    const int32_t gate = Gate(call, nowMs, link);
    if (gate == WAIT)
        return Step::Wait;
    out.I32(gate);
    return Step::Done;
}

Server::Step Server::Lock(Call& call, uint64_t nowMs, XdrWriter& out)
{
    Link* link = nullptr;
    const int32_t gate = Gate(call, nowMs, link);
    if (gate == WAIT)
        return Step::Wait;
    if (gate == DEVICE_OK)
        lockOwner_ = call.lid;
    out.I32(gate);
    return Step::Done;
}

Server::Step Server::Unlock(Call& call, uint64_t, XdrWriter& out)
{
    if (!Find(call)) {
        out.I32(DEVICE_INVALID_LINK);
    } else if (lockOwner_ != call.lid) {
        out.I32(DEVICE_NO_LOCK);
    } else {
        lockOwner_ = 0;
        out.I32(DEVICE_OK);
    }
    return Step::Done;
}

Server::Step Server::DestroyLink(Call& call, uint64_t, XdrWriter& out)
{
    if (!Find(call)) {
        out.I32(DEVICE_INVALID_LINK);
        return Step::Done;
    }
    // There is no lock gate here, so a link can be destroyed while another holds the lock. Its own
    // lock must go with it, or other links would wait on an id that no longer exists.
    Release(call.lid);
    links_.erase(call.lid);
    out.I32(DEVICE_OK);
    return Step::Done;
}

Server::Step Server::NotSupported(Call& call, uint64_t, XdrWriter& out)
{
    out.I32(Find(call) ? DEVICE_NOT_SUPPORTED : DEVICE_INVALID_LINK);
    return Step::Done;
}

Server::Step Server::DoCommand(Call& call, uint64_t nowMs, XdrWriter& out)
{
    NotSupported(call, nowMs, out);
    out.Opaque({});
    return Step::Done;
}

Server::Step Server::CreateInterruptChannel(Call&, uint64_t, XdrWriter& out)
{
    out.I32(DEVICE_NOT_SUPPORTED);
    return Step::Done;
}

Server::Step Server::DestroyInterruptChannel(Call&, uint64_t, XdrWriter& out)
{
    out.I32(DEVICE_NO_CHANNEL);
    return Step::Done;
}

Server::Step Server::CreateLink(Call& call, uint64_t nowMs, XdrWriter& out)
{
    int32_t code = DEVICE_OK;
    // A waiting call passes these checks again on every try, so links made meanwhile can still end
    // it with DEVICE_OUT_OF_RESOURCES. Without lockDevice a link is created even while another
    // holds the lock.
    if (!IsDeviceName(call.data))
        code = DEVICE_NOT_ACCESSIBLE;
    else if (links_.size() >= MAX_LINKS)
        code = DEVICE_OUT_OF_RESOURCES;
    else if (call.lockDevice && lockOwner_ != 0)
        code = LockGate(call, nowMs);
    if (code == WAIT)
        return Step::Wait;
    int32_t lid = 0;
    if (code == DEVICE_OK) {
        // Skips 0, which stands for no lock owner and for a failed link, and ids still in use;
        // after the largest int32_t it goes on at 1.
        while (lid == 0) {
            if (links_.count(nextLid_) == 0)
                lid = nextLid_;
            nextLid_ = nextLid_ == std::numeric_limits<int32_t>::max() ? 1 : nextLid_ + 1;
        }
        links_.emplace(lid, Link{call.connection, {}, {}, 0, 0});
        if (call.lockDevice)
            lockOwner_ = lid;
    }
    out.I32(code);
    out.I32(lid);
    out.U32(registrations_[1].port);
    out.U32(MAX_RECEIVE_SIZE);
    return Step::Done;
}

Server::Step Server::Write(Call& call, uint64_t nowMs, XdrWriter& out)
{
    Link* link = nullptr;
    int32_t code = Gate(call, nowMs, link);
    if (code == WAIT)
        return Step::Wait;
    // CreateLink told the client this limit; a longer write is refused whole, with nothing
    // executed.
    if (code == DEVICE_OK && call.data.size() > MAX_RECEIVE_SIZE)
        code = DEVICE_PARAMETER;
    if (code != DEVICE_OK) {
        out.I32(code);
        out.U32(0);
        return Step::Done;
    }
    // The splitter belongs to the link, so a line may arrive over several writes. FLAG_END ends
    // the message, and only then is Finish asked for what is left.
    std::vector<scpi::LinePiece> pieces = link->input.Feed(call.data.data(), call.data.size());
    if (call.flags & FLAG_END) {
        std::vector<scpi::LinePiece> last = link->input.Finish();
        pieces.insert(pieces.end(), last.begin(), last.end());
    }
    for (const scpi::LinePiece& piece : pieces) {
        if (piece.tooLong) {
            instrument_.LineTooLong();
            continue;
        }
        std::string response;
        // The output is looked at afresh for each line, so a second query in the same write sees
        // the first one's answer waiting.
        if (instrument_.Execute(piece.line, response, !link->output.empty()))
            Queue(*link, response);
    }
    out.I32(DEVICE_OK);
    out.U32(static_cast<uint32_t>(call.data.size()));
    return Step::Done;
}

Server::Step Server::Read(Call& call, uint64_t nowMs, XdrWriter& out)
{
    Link* link = nullptr;
    int32_t code = Gate(call, nowMs, link);
    if (code == WAIT)
        return Step::Wait;
    if (code == DEVICE_OK && link->output.empty()) {
        // Nothing has been changed yet, so the call can be run again. The query error is raised
        // only at the I/O deadline, which also ends the call, so it comes once.
        if (nowMs < call.ioDeadline)
            return Step::Wait;
        instrument_.QueryError(scpi::ERR_QUERY_UNTERMINATED);
        code = DEVICE_IO_TIMEOUT;
    }
    if (code != DEVICE_OK) {
        out.I32(code);
        out.I32(0);
        out.Opaque({});
        return Step::Done;
    }
    const std::string& message = link->output.front();
    const std::size_t limit = std::min<std::size_t>(call.requestSize, MAX_RECEIVE_SIZE);
    std::size_t end = link->readOffset;
    int32_t reason = 0;
    // Stops at the end of the message, after limit bytes, or after the termination character,
    // which is sent too. From "1.5" and its newline, a request of 2 gives "1." with REASON_REQCNT,
    // and a next one of 100 gives "5" and the newline with REASON_END.
    while (end < message.size() && end - link->readOffset < limit) {
        const char c = message[end++];
        if ((call.flags & FLAG_TERMCHRSET) && static_cast<unsigned char>(c) == (call.termChar & 0xFF)) {
            reason |= REASON_CHR;
            break;
        }
    }
    // The end of the message outranks the count: a request for exactly the bytes left reports
    // REASON_END, not REASON_REQCNT. REASON_CHR and REASON_END come together when the termination
    // character is the last byte.
    if (end == message.size())
        reason |= REASON_END;
    else if (!(reason & REASON_CHR))
        reason |= REASON_REQCNT;
    // Copied before the pop below, which destroys message.
    const std::string data = message.substr(link->readOffset, end - link->readOffset);
    if (end == message.size()) {
        // A message read in parts counts in full in outputBytes until its last byte has gone,
        // matching what Queue added.
        link->outputBytes -= message.size();
        link->output.pop_front();
        link->readOffset = 0;
    } else {
        link->readOffset = end;
    }
    out.I32(DEVICE_OK);
    out.I32(reason);
    out.Opaque(data);
    return Step::Done;
}

}  // namespace vxi11
