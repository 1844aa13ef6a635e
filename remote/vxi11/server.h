// VXI-11 over ONC RPC, without sockets: the port mapper, the core channel (program 395183
// version 1) and the abort channel (395184) for one instrument, device "inst0".
//
// The transport hands in each call record with the connection it came on, and sends the reply
// Handle gives. A call that has to wait (a read with no answer ready, an operation on a device
// another link has locked, with the wait flag) gives no reply at once: the transport runs no
// further record of that connection, and Poll hands out the reply once the wait ends: the
// answer came, the lock was released, the time-out passed, or device_abort ended it. Nothing
// here blocks, so one thread serves every client.
//
// Links belong to the connection that made them; Closed frees them, their lock and any call
// of theirs still waiting.
#pragma once

#include "instrument.h"
#include "port_mapper.h"
#include "rpc_message.h"

#include "line_splitter.h"

#include <cstdint>
#include <deque>
#include <limits>
#include <list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vxi11 {

constexpr uint32_t CORE_PROGRAM = 395183;
constexpr uint32_t ABORT_PROGRAM = 395184;
constexpr uint32_t CORE_VERSION = 1;

// device_write's data per call (told to clients in create_link), a read's data per reply, and
// the bound on a whole call record.
constexpr uint32_t MAX_RECEIVE_SIZE = 16384;
constexpr std::size_t MAX_RECORD_BYTES = MAX_RECEIVE_SIZE + 1024;
// Answers held per link; past it the unread ones are dropped (-410).
constexpr std::size_t MAX_OUTPUT_BYTES = 64 * 1024;
constexpr std::size_t MAX_LINKS = 32;

enum DeviceError : int32_t {
    DEVICE_OK = 0,
    DEVICE_SYNTAX = 1,
    DEVICE_NOT_ACCESSIBLE = 3,
    DEVICE_INVALID_LINK = 4,
    DEVICE_PARAMETER = 5,
    DEVICE_NO_CHANNEL = 6,
    DEVICE_NOT_SUPPORTED = 8,
    DEVICE_OUT_OF_RESOURCES = 9,
    DEVICE_LOCKED = 11,
    DEVICE_NO_LOCK = 12,
    DEVICE_IO_TIMEOUT = 15,
    DEVICE_ABORT = 23,
};

enum ReadReason : int32_t { REASON_REQCNT = 1,
                            REASON_CHR = 2,
                            REASON_END = 4 };
enum DeviceFlags : uint32_t { FLAG_WAITLOCK = 1,
                              FLAG_END = 8,
                              FLAG_TERMCHRSET = 128 };

enum class Service { PortMapper,
                     Core,
                     Abort };
using ConnectionId = uint64_t;
constexpr uint64_t NO_DEADLINE = std::numeric_limits<uint64_t>::max();

struct Answer {
    ConnectionId connection;
    std::string reply;
};

class Server {
public:
    explicit Server(remote::Instrument& instrument) : instrument_(instrument) {}

    // The TCP ports of the core and abort channels, as the port mapper and create_link tell them.
    void SetPorts(uint16_t core, uint16_t abort);

    // Runs one call record that came on a connection to the service's port (UDP datagrams to
    // the port mapper too, with any connection id). Returns true with the reply to send now;
    // false when the call waits (Poll gives its reply) or cannot be answered (not a call).
    // localAddress: our address as the caller reached it, host order. nowMs: a monotonic clock.
    bool Handle(Service service, ConnectionId connection, std::string_view record, uint32_t localAddress,
                uint64_t nowMs, std::string& reply);
    // True while a call of the connection waits: its next record must wait too.
    bool Waiting(ConnectionId connection) const;
    // The replies of waiting calls that ended by now.
    std::vector<Answer> Poll(uint64_t nowMs);
    // When the earliest waiting call times out (NO_DEADLINE when none waits).
    uint64_t NextDeadline() const;
    // The connection is gone: its links, their lock and its waiting call go with it.
    void Closed(ConnectionId connection);

    std::size_t LinkCount() const { return links_.size(); }
    bool Locked() const { return lockOwner_ != 0; }

private:
    struct Link {
        ConnectionId connection;
        scpi::LineSplitter input;
        std::deque<std::string> output;  // answers, each with its '\n'
        std::size_t outputBytes = 0;
        std::size_t readOffset = 0;  // into output.front()
    };

    struct Procedure;

    // A core channel call: its procedure and the arguments its decoder read, kept while it waits.
    // Each procedure reads only the fields it has.
    struct Call {
        ConnectionId connection = 0;
        uint32_t xid = 0;
        const Procedure* procedure = nullptr;
        int32_t lid = 0;
        uint32_t flags = 0;
        uint32_t lockTimeout = 0;
        uint32_t ioTimeout = 0;
        uint32_t requestSize = 0;
        uint32_t termChar = 0;
        bool lockDevice = false;
        std::string data;  // device_write's bytes, create_link's device name
        uint64_t lockDeadline = 0;
        uint64_t ioDeadline = 0;
        bool aborted = false;
    };

    enum class Step { Done,
                      Wait };

    bool HandleCore(const CallHeader& header, XdrReader& arguments, ConnectionId connection, uint64_t nowMs,
                    std::string& reply);
    std::string HandleAbort(const CallHeader& header, XdrReader& arguments);
    // Runs a call as far as it can go; on Done `reply` holds its reply.
    Step Run(Call& call, uint64_t nowMs, std::string& reply);

    // The core channel's procedures, one each (server.cpp's table names which runs which); each
    // writes its results after the reply's header, or gives Wait and writes nothing.
    Step CreateLink(Call& call, uint64_t nowMs, XdrWriter& out);
    Step Write(Call& call, uint64_t nowMs, XdrWriter& out);
    Step Read(Call& call, uint64_t nowMs, XdrWriter& out);
    Step ReadStatusByte(Call& call, uint64_t nowMs, XdrWriter& out);
    Step Clear(Call& call, uint64_t nowMs, XdrWriter& out);
    Step RemoteOrLocal(Call& call, uint64_t nowMs, XdrWriter& out);
    Step Lock(Call& call, uint64_t nowMs, XdrWriter& out);
    Step Unlock(Call& call, uint64_t nowMs, XdrWriter& out);
    Step DestroyLink(Call& call, uint64_t nowMs, XdrWriter& out);
    Step NotSupported(Call& call, uint64_t nowMs, XdrWriter& out);
    Step DoCommand(Call& call, uint64_t nowMs, XdrWriter& out);
    Step CreateInterruptChannel(Call& call, uint64_t nowMs, XdrWriter& out);
    Step DestroyInterruptChannel(Call& call, uint64_t nowMs, XdrWriter& out);

    static const Procedure* FindProcedure(uint32_t number);

    // DEVICE_OK when the link may act on the device now; DEVICE_LOCKED when it may not; -1 to wait.
    int32_t LockGate(const Call& call, uint64_t nowMs) const;
    Link* Find(const Call& call);
    // The call's link (nullptr for an unknown one) and whether the call may use it now;
    // DEVICE_ABORT for a waiting call that device_abort ended.
    int32_t Gate(const Call& call, uint64_t nowMs, Link*& link);
    void DropOutput(Link& link);
    void Queue(Link& link, const std::string& response);
    void Release(int32_t lid);

    remote::Instrument& instrument_;
    Registration registrations_[2] = {{CORE_PROGRAM, CORE_VERSION, 0}, {ABORT_PROGRAM, CORE_VERSION, 0}};
    std::map<int32_t, Link> links_;
    int32_t nextLid_ = 1;
    int32_t lockOwner_ = 0;  // 0: unlocked
    std::list<Call> waiting_;
};

}  // namespace vxi11
