// The VXI-11 server's portable part with a fake instrument and a hand-turned clock: record
// marking, XDR bounds, RPC error replies, the port mapper, and the core and abort channels.
#include "record_marking.h"
#include "rpc_client.h"
#include "server.h"

#include <gtest/gtest.h>

#include <map>

using namespace vxi11;
using vxi11_test::Args;
using vxi11_test::CallRecord;
using vxi11_test::Reply;

namespace {

// Nothing listens on these ports: the server only repeats them, CORE_PORT from the port mapper and
// ABORT_PORT in create_link's reply too. 40001 is 156 * 256 + 65, hence the ".156.65" that ends
// the universal addresses expected below.
constexpr uint16_t CORE_PORT = 40001;
constexpr uint16_t ABORT_PORT = 40002;
constexpr uint32_t LOOPBACK = 0x7F000001;

// Runs lines as a tiny instrument: "X?" answers "x-answer", anything else is remembered.
class FakeInstrument : public remote::Instrument {
public:
    // Notes the line and the outputWaiting flag before deciding on an answer, so lines that give
    // none are seen by the tests as well. "A?" gives "answer:A?" unless `answers` holds a text for
    // it; a line without a final '?' returns false and leaves `response` alone.
    bool Execute(std::string_view line, std::string& response, bool outputWaiting) override
    {
        lines.emplace_back(line);
        waiting.push_back(outputWaiting);
        // The empty test has to come first, since back() on an empty view is undefined.
        if (line.empty() || line.back() != '?')
            return false;
        // count() is asked before operator[], which would otherwise insert an empty answer for
        // each unknown query.
        response = answers.count(std::string(line)) ? answers[std::string(line)] : "answer:" + std::string(line);
        return true;
    }
    void LineTooLong() override { ++tooLong; }
    // 0x04 stands in for the instrument's own bits and 0x10 is set from the server's argument, so
    // a reply of 0x04 or 0x14 shows that both came through.
    uint8_t StatusByte(bool messageAvailable) override { return static_cast<uint8_t>(0x04 | (messageAvailable ? 0x10 : 0)); }
    void QueryError(int code) override { queryErrors.push_back(code); }

    // Grows in step with `waiting`: the same index in both is the same Execute call.
    std::vector<std::string> lines;
    std::vector<bool> waiting;  // outputWaiting for each line
    std::map<std::string, std::string> answers;
    int tooLong = 0;
    // Codes in the order reported. The tests expect -420 for a read that timed out and -410 when
    // unread answers overrun their bound.
    std::vector<int> queryErrors;
};

// Both numbers start at -1, which is also what Word returns for a reply that is too short, so a
// missing field can't pass for DEVICE_OK or for a reason with no bits set.
struct ReadResult {
    int32_t error = -1;
    int32_t reason = -1;
    std::string data;
};

// Drives the server by handing it whole records, with no sockets or threads. Time is `now`, which
// moves only when a test adds to it, and a waiting call gets its reply only when a test calls
// Poll. Core, and Link, Write and Error on top of it, are for calls that must be answered at once;
// a test that expects a call to wait uses Send itself.
class Vxi11Server : public ::testing::Test {
protected:
    Vxi11Server() { server.SetPorts(CORE_PORT, ABORT_PORT); }

    // Sends a call; true when it was answered at once (reply taken apart into `reply`).
    bool Send(Service service, ConnectionId connection, const std::string& record, Reply& reply)
    {
        // Handle returns false both for a record that deserves no reply and for a call that has to
        // wait; server.Waiting tells the two apart. `reply` is then left as it was, so a reused
        // one still holds the previous reply.
        std::string bytes;
        if (!server.Handle(service, connection, record, LOOPBACK, now, bytes))
            return false;
        EXPECT_TRUE(vxi11_test::ParseReply(bytes, reply)) << "not a reply";
        return true;
    }
    // Makes a core channel call under a fresh xid and checks that the reply carries it. A device
    // error such as DEVICE_LOCKED still arrives with RPC_SUCCESS: it is the first result word,
    // which the caller has yet to read.
    Reply Core(ConnectionId connection, uint32_t procedure, const std::string& arguments)
    {
        Reply reply;
        EXPECT_TRUE(Send(Service::Core, connection, CallRecord(++xid, CORE_PROGRAM, 1, procedure, arguments), reply))
            << "procedure " << procedure << " waited";
        EXPECT_EQ(reply.xid, xid);
        EXPECT_FALSE(reply.denied);
        EXPECT_EQ(reply.status, RPC_SUCCESS);
        return reply;
    }
    // Takes the next result word and moves the reader on, so calls must follow the order of the
    // results on the wire. A reply with no word left fails the test and gives -1.
    static int32_t Word(Reply& reply)
    {
        int32_t value = -1;
        EXPECT_TRUE(reply.results.I32(value));
        return value;
    }
    // For calls where only the error matters: it is the first result word, and whatever follows it
    // is not looked at.
    int32_t Error(ConnectionId connection, uint32_t procedure, const std::string& arguments)
    {
        Reply reply = Core(connection, procedure, arguments);
        return Word(reply);
    }
    // create_link with client id 7. Its results are read in wire order: error, link id, abort
    // port, largest write. Since it insists on DEVICE_OK, tests of refused links call Core with
    // procedure 10 instead.
    int32_t Link(ConnectionId connection, const char* device = "inst0", bool lock = false, uint32_t lockTimeout = 0)
    {
        Reply reply = Core(connection, 10, Args({7, lock ? 1 : 0, lockTimeout, device}));
        EXPECT_EQ(Word(reply), DEVICE_OK);
        const int32_t lid = Word(reply);
        EXPECT_EQ(Word(reply), ABORT_PORT);
        EXPECT_EQ(Word(reply), int32_t(MAX_RECEIVE_SIZE));
        return lid;
    }
    // device_write with an I/O time-out of 1000 and a lock time-out of 0. The reply's size must be
    // the whole of `data` on success and 0 on any error, so a partly accepted write fails here.
    // Pass flags 0 to leave the line open for a later write.
    int32_t Write(ConnectionId connection, int32_t lid, const std::string& data, uint32_t flags = FLAG_END)
    {
        Reply reply = Core(connection, 11, Args({lid, 1000, 0, flags, data}));
        const int32_t error = Word(reply);
        EXPECT_EQ(Word(reply), error == DEVICE_OK ? int32_t(data.size()) : 0);
        return error;
    }
    // Takes the reply apart in wire order: error, reason, data. It uses up the reader, so it works
    // once per reply. The 1 MiB bound only limits what the test accepts.
    static ReadResult ReadReply(Reply& reply)
    {
        ReadResult result;
        result.error = Word(reply);
        result.reason = Word(reply);
        EXPECT_TRUE(reply.results.Opaque(result.data, 1 << 20));
        return result;
    }
    // Builds a device_read record without sending it, so that a test can send it and expect it to
    // wait. The 0 after ioTimeout is the lock time-out, and `term` travels as a full XDR word.
    std::string ReadCall(int32_t lid, uint32_t size = 1000, uint32_t ioTimeout = 0, uint32_t flags = 0, char term = 0)
    {
        return CallRecord(++xid, CORE_PROGRAM, 1, 12, Args({lid, size, ioTimeout, 0, flags, term}));
    }
    // The I/O time-out is 0, so the call is answered at once even with nothing to read, in which
    // case the error is DEVICE_IO_TIMEOUT.
    ReadResult Read(ConnectionId connection, int32_t lid, uint32_t size = 1000, uint32_t flags = 0, char term = 0)
    {
        Reply reply;
        EXPECT_TRUE(Send(Service::Core, connection, ReadCall(lid, size, 0, flags, term), reply));
        return ReadResult(ReadReply(reply));
    }
    // The one reply Poll gives now, for the connection.
    Reply Polled(ConnectionId connection)
    {
        // EXPECT_EQ does not stop the test, so the size is tested again before indexing. On a
        // mismatch the empty Reply goes back, and the caller's first Word then fails as well.
        std::vector<Answer> answers = server.Poll(now);
        Reply reply;
        EXPECT_EQ(answers.size(), 1u);
        if (answers.size() == 1) {
            EXPECT_EQ(answers[0].connection, connection);
            EXPECT_TRUE(vxi11_test::ParseReply(answers[0].reply, reply));
        }
        return reply;
    }

    // Must stay above `server`, which is built from it: members are constructed in this order and
    // destroyed in reverse.
    FakeInstrument instrument;
    Server server{instrument};
    // In the unit of the calls' time-outs: a read with time-out 2000 is due at now + 2000. It
    // starts above 0 so that a NextDeadline of 0, meaning poll at once, can't be mistaken for the
    // present.
    uint64_t now = 1000;
    // Core and ReadCall count up from here. The records that tests number by hand stay below 100,
    // so the two never clash.
    uint32_t xid = 100;
};

// --- record marking and XDR ---

TEST(RecordReader, JoinsFragmentsAndSplitsRecordsWhateverTheChunks)
{
    // The top bit of a mark flags a record's last fragment and the other bits give its length:
    // "abc" (3, not last) and "de" (2, last) make one record, then comes an empty one. The
    // explicit lengths keep the zero bytes, and the literals are split because "abc" and "de" are
    // hex digits that would run into the escape before them.
    const std::string stream = std::string("\x00\x00\x00\x03"
                                           "abc",
                                           7) +
                               std::string("\x80\x00\x00\x02"
                                           "de",
                                           6) +
                               std::string("\x80\x00\x00\x00", 4) + FrameRecord("xyz1");
    // One byte at a time cuts every mark apart, 3 and 5 drift across the 4-byte marks, and the
    // full size delivers all the records in one Feed.
    for (const std::size_t chunk : {std::size_t(1), std::size_t(3), std::size_t(5), stream.size()}) {
        RecordReader reader(100);
        for (std::size_t pos = 0; pos < stream.size(); pos += chunk)
            ASSERT_TRUE(reader.Feed(stream.data() + pos, std::min(chunk, stream.size() - pos)));
        std::string record;
        std::vector<std::string> records;
        // Nothing is taken until the whole stream is in, so the reader has to queue several
        // finished records and keep their order.
        while (reader.Next(record))
            records.push_back(record);
        EXPECT_EQ(records, (std::vector<std::string>{"abcde", "", "xyz1"})) << "chunk " << chunk;
        EXPECT_EQ(reader.Pending(), 0u);
    }
}

TEST(RecordReader, RefusesARecordOverTheLimitBeforeStoringIt)
{
    struct Case {
        const char* what;
        std::string stream;
    };
    // The limit is 100. 0x65 is 101, refused from its mark alone as no body follows; 0x32 and 0x33
    // are 50 and 51, each allowed but 101 together, so the limit has to count the whole record and
    // not the fragment.
    const Case cases[] = {
        {"a mark claiming 2 GiB", std::string("\xFF\xFF\xFF\xFF", 4)},
        {"one fragment just over", std::string("\x80\x00\x00\x65", 4)},
        {"fragments adding up past it", std::string("\x00\x00\x00\x32", 4) + std::string(50, 'a') +
                                            std::string("\x80\x00\x00\x33", 4)},
    };
    for (const Case& c : cases) {
        RecordReader reader(100);
        EXPECT_FALSE(reader.Feed(c.stream.data(), c.stream.size())) << c.what;
        EXPECT_TRUE(reader.Refused());
        // In the last case 50 bytes were already stored when the second mark came; they are
        // dropped with the refusal.
        EXPECT_EQ(reader.Pending(), 0u) << c.what;
        // This mark alone would be a valid empty record. It is turned down because a refusal is
        // final for the reader.
        EXPECT_FALSE(reader.Feed("\x80\x00\x00\x00", 4)) << "nothing more is taken";
        EXPECT_FALSE(reader.HasRecord());
    }
    RecordReader reader(100);
    // 0x64 is 100, the largest record this reader takes.
    const std::string exact = std::string("\x80\x00\x00\x64", 4) + std::string(100, 'z');
    EXPECT_TRUE(reader.Feed(exact.data(), exact.size())) << "exactly the limit is fine";
    EXPECT_TRUE(reader.HasRecord());
}

TEST(Xdr, OpaqueLengthsAreBoundedByTheCallerAndTheBytesLeft)
{
    struct Case {
        std::string bytes;
        std::size_t max;
        bool ok;
        std::string value;
    };
    // An opaque is a length word, the bytes, and zeros up to a multiple of 4, so "abc" needs 8
    // bytes in all and 7 fail. The 5-byte value is complete but over the caller's 4. With the
    // caller's bound at its highest, 0xFFFFFFFF must fail on the bytes left; rounding it up to a
    // multiple of 4 in 32 bits would wrap to 0.
    const Case cases[] = {
        {std::string("\x00\x00\x00\x03"
                     "abc\x00",
                     8),
         10, true, "abc"},
        {std::string("\x00\x00\x00\x03"
                     "abc",
                     7),
         10, false, ""},  // padding missing
        {std::string("\x00\x00\x00\x05"
                     "abcde\x00\x00\x00",
                     12),
         4, false, ""},
        {std::string("\xFF\xFF\xFF\xFF", 4), std::size_t(-1), false, ""},
        {std::string("\x00\x00\x00\x00", 4), 0, true, ""},
    };
    for (const Case& c : cases) {
        XdrReader reader(c.bytes);
        std::string value;
        EXPECT_EQ(reader.Opaque(value, c.max), c.ok) << testing::PrintToString(c.bytes);
        // A refused opaque leaves `value` empty, as it was before the call.
        EXPECT_EQ(value, c.value);
    }
    // Kept in a named string because the reader works on the bytes where they lie. An XDR bool is
    // 0 or 1, so 2 is refused and not taken as true.
    const std::string two("\x00\x00\x00\x02", 4);
    XdrReader twoIsNoBool(two);
    bool flag = false;
    EXPECT_FALSE(twoIsNoBool.Bool(flag));
}

// --- RPC errors ---

TEST_F(Vxi11Server, BadCallsGetTheirRpcErrorReply)
{
    struct Case {
        const char* what;
        Service service;
        std::string record;
        bool denied;
        uint32_t status;
        // The words after the status: for a version mismatch the lowest and highest version
        // served, otherwise none.
        std::vector<uint32_t> results;
    };
    // The header is ten words, 40 bytes. Cut at 28 it has the credentials' flavour but not their
    // length; cut at 24 it ends after the procedure, and Args then supplies 401 bytes of
    // credentials, one over the RPC limit, with an empty verifier. Port mapper versions 1 and 5
    // lie just outside the served 2 to 4.
    const Case cases[] = {
        {"RPC version 3", Service::Core, CallRecord(1, CORE_PROGRAM, 1, 0, {}, 3), true, 0, {2, 2}},
        {"portmap to the core port", Service::Core, CallRecord(1, PORTMAP_PROGRAM, 2, 0), false, RPC_PROG_UNAVAIL, {}},
        {"core to the port mapper", Service::PortMapper, CallRecord(1, CORE_PROGRAM, 1, 0), false, RPC_PROG_UNAVAIL, {}},
        {"core to the abort port", Service::Abort, CallRecord(1, CORE_PROGRAM, 1, 0), false, RPC_PROG_UNAVAIL, {}},
        {"core version 2", Service::Core, CallRecord(1, CORE_PROGRAM, 2, 0), false, RPC_PROG_MISMATCH, {1, 1}},
        {"abort version 3", Service::Abort, CallRecord(1, ABORT_PROGRAM, 3, 1), false, RPC_PROG_MISMATCH, {1, 1}},
        {"portmap version 5", Service::PortMapper, CallRecord(1, PORTMAP_PROGRAM, 5, 3), false, RPC_PROG_MISMATCH, {2, 4}},
        {"portmap version 1", Service::PortMapper, CallRecord(1, PORTMAP_PROGRAM, 1, 3), false, RPC_PROG_MISMATCH, {2, 4}},
        {"core procedure 24", Service::Core, CallRecord(1, CORE_PROGRAM, 1, 24), false, RPC_PROC_UNAVAIL, {}},
        {"core procedure 1", Service::Core, CallRecord(1, CORE_PROGRAM, 1, 1), false, RPC_PROC_UNAVAIL, {}},
        {"abort procedure 2", Service::Abort, CallRecord(1, ABORT_PROGRAM, 1, 2), false, RPC_PROC_UNAVAIL, {}},
        {"portmap CALLIT", Service::PortMapper, CallRecord(1, PORTMAP_PROGRAM, 2, 5), false, RPC_PROC_UNAVAIL, {}},
        {"header cut in the credentials", Service::Core, CallRecord(1, CORE_PROGRAM, 1, 0).substr(0, 28), false, RPC_GARBAGE_ARGS, {}},
        {"credentials over 400 bytes", Service::Core, CallRecord(1, CORE_PROGRAM, 1, 0).substr(0, 24) + Args({1, std::string(401, 'c'), 0, ""}), false, RPC_GARBAGE_ARGS, {}},
    };
    for (const Case& c : cases) {
        Reply reply;
        ASSERT_TRUE(Send(c.service, 9, c.record, reply)) << c.what;
        EXPECT_EQ(reply.xid, 1u) << c.what;
        EXPECT_EQ(reply.denied, c.denied) << c.what;
        EXPECT_EQ(reply.status, c.status) << c.what;
        for (const uint32_t expected : c.results) {
            uint32_t word = 0;
            EXPECT_TRUE(reply.results.U32(word)) << c.what;
            EXPECT_EQ(word, expected) << c.what;
        }
        // Nothing may follow the expected words, or a client would take them for results.
        EXPECT_EQ(reply.results.Remaining(), 0u) << c.what;
    }
}

TEST_F(Vxi11Server, RecordsThatAreNoCallGetNoReply)
{
    // A message of type 1 is itself a reply, and answering it could set two ends replying to each
    // other. The others end before the RPC version, too early to be known as a call; compare the
    // header cut at 28 bytes above, which does get GARBAGE_ARGS.
    vxi11::XdrWriter replyMessage;
    replyMessage.U32(5);
    replyMessage.U32(1);
    replyMessage.U32(0);
    for (const std::string& record : {std::string(), std::string("\x00\x00\x00\x01", 4), replyMessage.Bytes(),
                                      CallRecord(1, CORE_PROGRAM, 1, 0).substr(0, 8)}) {
        Reply reply;
        EXPECT_FALSE(Send(Service::Core, 1, record, reply)) << testing::PrintToString(record);
    }
}

// Every procedure's arguments cut short, at every word, are GARBAGE_ARGS and change nothing.
TEST_F(Vxi11Server, TruncatedArgumentsOfEveryProcedureAreGarbage)
{
    const int32_t lid = Link(1);
    // Each entry is a complete argument list, naming the live link where one is needed, so that
    // only the cut can make it fail. Unsupported procedures such as 14 and 22 are here too: their
    // arguments are decoded before they are refused. Procedure 26 takes no arguments and has
    // nothing to cut.
    const std::pair<Service, std::pair<uint32_t, std::string>> calls[] = {
        {Service::Core, {10, Args({1, 0, 0, "inst0"})}},
        {Service::Core, {11, Args({lid, 0, 0, FLAG_END, "*RST"})}},
        {Service::Core, {12, Args({lid, 100, 0, 0, 0, 0})}},
        {Service::Core, {13, Args({lid, 0, 0, 0})}},
        {Service::Core, {14, Args({lid, 0, 0, 0})}},
        {Service::Core, {15, Args({lid, 0, 0, 0})}},
        {Service::Core, {16, Args({lid, 0, 0, 0})}},
        {Service::Core, {17, Args({lid, 0, 0, 0})}},
        {Service::Core, {18, Args({lid, 0, 0})}},
        {Service::Core, {19, Args({lid})}},
        {Service::Core, {20, Args({lid, 1, "handle"})}},
        {Service::Core, {22, Args({lid, 0, 0, 0, 1, 0, 4, "data"})}},
        {Service::Core, {23, Args({lid})}},
        {Service::Core, {25, Args({LOOPBACK, 1234, 395185, 1, 0})}},
        {Service::Abort, {1, Args({lid})}},
        {Service::PortMapper, {3, Args({CORE_PROGRAM, 1, 6, 0})}},
    };
    for (const auto& [service, call] : calls) {
        const uint32_t program = service == Service::Core ? CORE_PROGRAM : service == Service::Abort ? ABORT_PROGRAM
                                                                                                     : PORTMAP_PROGRAM;
        const uint32_t version = service == Service::PortMapper ? 2 : 1;
        // XDR data is made of 4-byte words, so these are all the word boundaries short of the end.
        // The complete list is never sent; for procedure 23 it would destroy the link that later
        // entries use.
        for (std::size_t cut = 0; cut < call.second.size(); cut += 4) {
            Reply reply;
            ASSERT_TRUE(Send(service, 1, CallRecord(3, program, version, call.first, call.second.substr(0, cut)), reply))
                << call.first << " cut at " << cut;
            EXPECT_EQ(reply.status, RPC_GARBAGE_ARGS) << call.first << " cut at " << cut;
        }
    }
    // No line ran, and no link was made by the cut create_link or lost by the cut destroy_link.
    EXPECT_TRUE(instrument.lines.empty());
    EXPECT_EQ(server.LinkCount(), 1u);
    EXPECT_EQ(Write(1, lid, "*IDN?"), DEVICE_OK) << "the link still works";
}

// --- port mapper ---

TEST_F(Vxi11Server, PortMapperTellsTheCoreChannelsTcpPortOnly)
{
    struct Case {
        uint32_t version;
        std::string arguments;
        std::string expected;  // port as text for version 2, the universal address for 3 and 4
    };
    // Version 2 asks with program, version, protocol number (6 is TCP, 17 UDP) and an unused port,
    // and gets port 0 for "not here". Versions 3 and 4 ask with a protocol name, an address and an
    // owner, and get an empty string instead.
    const Case cases[] = {
        {2, Args({CORE_PROGRAM, 1, 6, 0}), "40001"},
        {2, Args({CORE_PROGRAM, 1, 17, 0}), "0"},  // UDP: not served
        {2, Args({CORE_PROGRAM, 2, 6, 0}), "0"},
        {2, Args({ABORT_PROGRAM, 1, 6, 0}), "40002"},
        {2, Args({395185u, 1, 6, 0}), "0"},  // interrupt channel: we are no client's server
        {3, Args({CORE_PROGRAM, 1, "tcp", "", ""}), "127.0.0.1.156.65"},
        {4, Args({CORE_PROGRAM, 1, "tcp", "", "me"}), "127.0.0.1.156.65"},
        {4, Args({CORE_PROGRAM, 1, "udp", "", ""}), ""},
        {4, Args({CORE_PROGRAM, 1, "tcp6", "", ""}), ""},
        {3, Args({100003u, 3, "tcp", "", ""}), ""},
    };
    for (const Case& c : cases) {
        Reply reply;
        ASSERT_TRUE(Send(Service::PortMapper, 0, CallRecord(8, PORTMAP_PROGRAM, c.version, 3, c.arguments), reply));
        ASSERT_EQ(reply.status, RPC_SUCCESS);
        std::string answer;
        // The result's type depends on the version: a bare word in 2, a string in 3 and 4.
        if (c.version == 2) {
            uint32_t port = 0;
            ASSERT_TRUE(reply.results.U32(port));
            answer = std::to_string(port);
        } else {
            ASSERT_TRUE(reply.results.Opaque(answer, 100));
        }
        EXPECT_EQ(answer, c.expected) << "version " << c.version;
        EXPECT_EQ(reply.results.Remaining(), 0u);
    }
    EXPECT_EQ(UniversalAddress(0xC0A80102, 111), "192.168.1.2.0.111");
}

TEST_F(Vxi11Server, PortMapperRefusesRegistrationsAndListsItsOwn)
{
    Reply reply;
    ASSERT_TRUE(Send(Service::PortMapper, 0, CallRecord(2, PORTMAP_PROGRAM, 2, 1, Args({CORE_PROGRAM, 1, 6, 9})), reply));
    // Starts at neither 0 nor 1, so the refusal seen below must have come from the reply.
    uint32_t accepted = 7;
    ASSERT_TRUE(reply.results.U32(accepted));
    EXPECT_EQ(accepted, 0u);
    ASSERT_TRUE(Send(Service::PortMapper, 0, CallRecord(2, PORTMAP_PROGRAM, 2, 3, Args({CORE_PROGRAM, 1, 6, 0})), reply));
    uint32_t port = 0;
    ASSERT_TRUE(reply.results.U32(port));
    EXPECT_EQ(port, CORE_PORT) << "SET changed nothing";

    ASSERT_TRUE(Send(Service::PortMapper, 0, CallRecord(2, PORTMAP_PROGRAM, 2, 4), reply));
    std::vector<uint32_t> words;
    // Reads until the reply runs out, not until the closing 0, so stray words after the list would
    // show. The list puts a 1 before each entry of program, version, protocol and port, and a 0
    // after the last.
    for (uint32_t w = 0; reply.results.U32(w);)
        words.push_back(w);
    EXPECT_EQ(words, (std::vector<uint32_t>{1, CORE_PROGRAM, 1, 6, CORE_PORT, 1, ABORT_PROGRAM, 1, 6, ABORT_PORT, 0}));
}

// --- core channel ---

TEST_F(Vxi11Server, CreateLinkAcceptsInst0Only)
{
    struct Case {
        const char* device;
        int32_t error;
    };
    // The name is matched without regard to case but in full: "inst00" begins with "inst0" and is
    // still refused.
    const Case cases[] = {{"inst0", DEVICE_OK}, {"INST0", DEVICE_OK}, {"inst1", DEVICE_NOT_ACCESSIBLE}, {"gpib0,5", DEVICE_NOT_ACCESSIBLE}, {"", DEVICE_NOT_ACCESSIBLE}, {"inst00", DEVICE_NOT_ACCESSIBLE}};
    for (const Case& c : cases) {
        Reply reply = Core(1, 10, Args({1, 0, 0, c.device}));
        EXPECT_EQ(Word(reply), c.error) << c.device;
        const int32_t lid = Word(reply);
        // A refused create_link gives link id 0, and a granted one never does.
        EXPECT_EQ(lid != 0, c.error == DEVICE_OK) << c.device;
    }
    EXPECT_EQ(server.LinkCount(), 2u);
}

TEST_F(Vxi11Server, LinksAreBoundedAndFreedWithTheirConnection)
{
    std::vector<int32_t> lids;
    std::size_t onSecond = 0;
    for (std::size_t i = 0; i < MAX_LINKS; ++i) {
        lids.push_back(Link(1 + i % 3));
        // Links go round connections 1, 2 and 3, so i = 1, 4, 7 and so on land on connection 2,
        // the one closed below.
        onSecond += i % 3 == 1;
    }
    // std::unique only finds equal neighbours, hence the sort.
    std::sort(lids.begin(), lids.end());
    EXPECT_EQ(std::unique(lids.begin(), lids.end()), lids.end()) << "link ids are unique";
    // Connection 4 has no link of its own yet, so this refusal shows the bound is shared by all
    // connections.
    Reply reply = Core(4, 10, Args({1, 0, 0, "inst0"}));
    EXPECT_EQ(Word(reply), DEVICE_OUT_OF_RESOURCES);
    server.Closed(2);
    EXPECT_EQ(server.LinkCount(), MAX_LINKS - onSecond);
    EXPECT_NE(Link(4), 0);
}

TEST_F(Vxi11Server, WriteRunsLinesAndReadGivesTheAnswerInPieces)
{
    const int32_t lid = Link(1);
    instrument.answers["*IDN?"] = "Maker,Model,0,1.0";
    EXPECT_EQ(Write(1, lid, "FREQ 5\n*IDN?\n"), DEVICE_OK);
    EXPECT_EQ(Write(1, lid, "FUNC S", 0), DEVICE_OK) << "no END: waits for the rest";
    EXPECT_EQ(Write(1, lid, "QU\r\n*IDN?"), DEVICE_OK) << "END runs the unterminated line";
    EXPECT_EQ(instrument.lines, (std::vector<std::string>{"FREQ 5", "*IDN?", "FUNC SQU", "*IDN?"}));
    // One flag per line above. Nothing was unread when the first *IDN? ran; its answer then waits
    // through the next two lines.
    EXPECT_EQ(instrument.waiting, (std::vector<bool>{false, false, true, true})) << "the link's unread answer is MAV";

    struct Step {
        uint32_t size;
        uint32_t flags;
        char term;
        int32_t reason;
        const char* data;
    };
    // Both answers are "Maker,Model,0,1.0" plus a newline. A read stops at the size, just after
    // the term character, or at the end of an answer, and never runs on into the next one. In the
    // last step the newline is both the term character and the final byte, so both reason bits are
    // set.
    const Step steps[] = {
        {5, 0, 0, REASON_REQCNT, "Maker"},
        {100, FLAG_TERMCHRSET, ',', REASON_CHR, ","},
        {100, FLAG_TERMCHRSET, ',', REASON_CHR, "Model,"},
        {100, 0, 0, REASON_END, "0,1.0\n"},
        {100, FLAG_TERMCHRSET, '\n', REASON_END | REASON_CHR, "Maker,Model,0,1.0\n"},
    };
    for (const Step& s : steps) {
        const ReadResult r = Read(1, lid, s.size, s.flags, s.term);
        EXPECT_EQ(r.error, DEVICE_OK);
        EXPECT_EQ(r.reason, s.reason) << s.data;
        EXPECT_EQ(r.data, s.data);
    }
    EXPECT_FALSE(server.Waiting(1));
    EXPECT_TRUE(instrument.queryErrors.empty());
}

TEST_F(Vxi11Server, EachLinkReadsItsOwnAnswersAndOthersLinksAreNotItsOwn)
{
    const int32_t first = Link(1);
    const int32_t second = Link(2);
    Write(1, first, "A?");
    Write(2, second, "B?");
    EXPECT_EQ(Read(2, second).data, "answer:B?\n");
    EXPECT_EQ(Read(1, first).data, "answer:A?\n");

    // A link used from a connection that did not make it, or one that never was, is invalid.
    for (const int32_t lid : {first, 0, -1, 999}) {
        // `first` is a live link used from the wrong connection; the other ids are tried from
        // connection 1, which does own a link, so the id alone is what fails.
        const ConnectionId connection = lid == first ? 2 : 1;
        EXPECT_EQ(Write(connection, lid, "*RST"), DEVICE_INVALID_LINK) << lid;
        Reply reply;
        ASSERT_TRUE(Send(Service::Core, connection, ReadCall(lid), reply));
        EXPECT_EQ(ReadReply(reply).error, DEVICE_INVALID_LINK);
        // These five take the same four argument words. The link is checked before the procedure's
        // support: 14 gives DEVICE_INVALID_LINK here but DEVICE_NOT_SUPPORTED on a link of one's
        // own.
        for (const uint32_t procedure : {13u, 14u, 15u, 16u, 17u})
            EXPECT_EQ(Error(connection, procedure, Args({lid, 0, 0, 0})), DEVICE_INVALID_LINK) << procedure;
        EXPECT_EQ(Error(connection, 18, Args({lid, 0, 0})), DEVICE_INVALID_LINK);
        EXPECT_EQ(Error(connection, 19, Args({lid})), DEVICE_INVALID_LINK);
        EXPECT_EQ(Error(connection, 23, Args({lid})), DEVICE_INVALID_LINK);
    }
    // The destroy_link calls above left both links alone.
    EXPECT_EQ(server.LinkCount(), 2u);
    EXPECT_EQ(instrument.lines, (std::vector<std::string>{"A?", "B?"}));
}

TEST_F(Vxi11Server, WriteOverTheReceiveSizeIsRefusedUnrun)
{
    const int32_t lid = Link(1);
    // One byte over the size told in create_link's reply; the write is refused whole, not cut to
    // fit.
    EXPECT_EQ(Write(1, lid, std::string(MAX_RECEIVE_SIZE + 1, 'A')), DEVICE_PARAMETER);
    EXPECT_TRUE(instrument.lines.empty());
    // A line longer than the splitter holds, in several writes, is reported once and dropped.
    for (std::size_t i = 0; i <= scpi::MAX_LINE_BYTES / MAX_RECEIVE_SIZE; ++i)
        EXPECT_EQ(Write(1, lid, std::string(MAX_RECEIVE_SIZE, 'B'), 0), DEVICE_OK);
    // "C" still belongs to the overlong line and goes with it; the newline ends the dropping, so
    // *OPC? runs.
    EXPECT_EQ(Write(1, lid, "C\n*OPC?"), DEVICE_OK);
    EXPECT_EQ(instrument.tooLong, 1);
    EXPECT_EQ(instrument.lines, std::vector<std::string>{"*OPC?"});
}

TEST_F(Vxi11Server, ReadWithNothingToReadWaitsItsTimeOutThenFails)
{
    const int32_t lid = Link(1);
    Reply reply;
    EXPECT_FALSE(Send(Service::Core, 1, ReadCall(lid, 100, 2000), reply));
    EXPECT_TRUE(server.Waiting(1));
    // The deadline counts from when the call arrived, and the transport needs it to know when to
    // poll.
    EXPECT_EQ(server.NextDeadline(), now + 2000);
    // One unit before the deadline the read still waits, and the instrument has heard of no error.
    // The step to the deadline itself is what ends it.
    now += 1999;
    EXPECT_TRUE(server.Poll(now).empty());
    EXPECT_TRUE(instrument.queryErrors.empty());

    // Meanwhile another client is served.
    const int32_t other = Link(2);
    EXPECT_EQ(Write(2, other, "X?"), DEVICE_OK);
    EXPECT_EQ(Read(2, other).data, "answer:X?\n");

    now += 1;
    reply = Polled(1);
    const ReadResult r = ReadReply(reply);
    EXPECT_EQ(r.error, DEVICE_IO_TIMEOUT);
    EXPECT_EQ(r.data, "");
    EXPECT_EQ(instrument.queryErrors, std::vector<int>{-420});
    EXPECT_FALSE(server.Waiting(1));
    EXPECT_EQ(server.NextDeadline(), NO_DEADLINE);

    // A zero time-out fails at once.
    ASSERT_TRUE(Send(Service::Core, 1, ReadCall(lid, 100, 0), reply));
    EXPECT_EQ(ReadReply(reply).error, DEVICE_IO_TIMEOUT);
}

TEST_F(Vxi11Server, AbortEndsAWaitingReadAndClosingDropsIt)
{
    const int32_t lid = Link(1);
    Reply reply;
    EXPECT_FALSE(Send(Service::Core, 1, ReadCall(lid, 100, 60000), reply));

    // The abort comes over connection 5, which owns no link: on the abort channel the link id
    // alone picks the target.
    ASSERT_TRUE(Send(Service::Abort, 5, CallRecord(50, ABORT_PROGRAM, 1, 1, Args({lid + 1})), reply));
    EXPECT_EQ(Word(reply), DEVICE_INVALID_LINK);
    EXPECT_TRUE(server.Poll(now).empty()) << "another link's abort leaves it waiting";

    ASSERT_TRUE(Send(Service::Abort, 5, CallRecord(51, ABORT_PROGRAM, 1, 1, Args({lid})), reply));
    EXPECT_EQ(Word(reply), DEVICE_OK);
    // The abort call only marks the read as ended. The read's own reply goes out on its own
    // connection with the next Poll, so a deadline already past makes that happen now.
    EXPECT_EQ(server.NextDeadline(), 0u) << "the transport polls at once";
    reply = Polled(1);
    EXPECT_EQ(ReadReply(reply).error, DEVICE_ABORT);
    // Unlike a time-out, an abort is the client's own wish and is not reported as a query error.
    EXPECT_TRUE(instrument.queryErrors.empty());

    EXPECT_FALSE(Send(Service::Core, 1, ReadCall(lid, 100, 60000), reply));
    server.Closed(1);
    EXPECT_FALSE(server.Waiting(1));
    // Polled at the dropped read's deadline, so a call left behind by Closed would show up here as
    // a time-out.
    EXPECT_TRUE(server.Poll(now + 60000).empty());
    EXPECT_EQ(server.LinkCount(), 0u);
}

TEST_F(Vxi11Server, LockKeepsOtherLinksOutUntilReleased)
{
    const int32_t holder = Link(1);
    const int32_t other = Link(2);
    EXPECT_EQ(Error(1, 18, Args({holder, 0, 0})), DEVICE_OK);
    EXPECT_EQ(Error(1, 18, Args({holder, 0, 0})), DEVICE_OK) << "the holder may ask again";
    EXPECT_TRUE(server.Locked());

    // Without the wait flag every operation of another link is refused at once.
    EXPECT_EQ(Write(2, other, "*RST"), DEVICE_LOCKED);
    // The 5000 is a lock time-out, which counts only together with FLAG_WAITLOCK; without it the
    // refusal is immediate.
    EXPECT_EQ(Error(2, 18, Args({other, 0, 5000})), DEVICE_LOCKED);
    for (const uint32_t procedure : {13u, 15u, 16u, 17u})
        EXPECT_EQ(Error(2, procedure, Args({other, 0, 5000, 0})), DEVICE_LOCKED) << procedure;
    Reply reply;
    ASSERT_TRUE(Send(Service::Core, 2, ReadCall(other), reply));
    EXPECT_EQ(ReadReply(reply).error, DEVICE_LOCKED);
    EXPECT_EQ(Error(2, 19, Args({other})), DEVICE_NO_LOCK);
    Reply refusedLink = Core(3, 10, Args({1, 1, 0, "inst0"}));
    EXPECT_EQ(Word(refusedLink), DEVICE_LOCKED) << "create_link asking for the lock";
    // The refused create_link left no link behind.
    EXPECT_EQ(server.LinkCount(), 2u);
    EXPECT_TRUE(instrument.lines.empty());

    // With it, the lock is waited for up to lock_timeout.
    EXPECT_FALSE(Send(Service::Core, 2, CallRecord(60, CORE_PROGRAM, 1, 18, Args({other, FLAG_WAITLOCK, 3000})), reply));
    EXPECT_EQ(server.NextDeadline(), now + 3000);
    now += 3000;
    reply = Polled(2);
    EXPECT_EQ(Word(reply), DEVICE_LOCKED);

    EXPECT_FALSE(Send(Service::Core, 2, CallRecord(61, CORE_PROGRAM, 1, 11, Args({other, 0, 3000, FLAG_WAITLOCK | FLAG_END, "A?"})), reply));
    EXPECT_FALSE(Send(Service::Core, 3, CallRecord(62, CORE_PROGRAM, 1, 10, Args({1, 1, 3000, "inst0"})), reply));
    now += 100;
    EXPECT_TRUE(server.Poll(now).empty());
    // Calls waiting for the lock do not hold up its holder.
    EXPECT_EQ(Write(1, holder, "H?"), DEVICE_OK) << "the holder goes on";
    EXPECT_EQ(Error(1, 19, Args({holder})), DEVICE_OK);
    // Releasing the lock answers nobody by itself; Poll retries the waiting calls. Both finish in
    // this one Poll because the write needs the lock free but does not take it, leaving it for the
    // create_link behind it.
    std::vector<Answer> answers = server.Poll(now);
    ASSERT_EQ(answers.size(), 2u);
    // "A?" was sent before "H?" but ran after it, so a waiting write is not executed until the
    // lock is free.
    EXPECT_EQ(instrument.lines, (std::vector<std::string>{"H?", "A?"}));
    ASSERT_TRUE(vxi11_test::ParseReply(answers[1].reply, reply));
    EXPECT_EQ(Word(reply), DEVICE_OK);
    const int32_t third = Word(reply);
    EXPECT_EQ(Write(1, holder, "*RST"), DEVICE_LOCKED) << "the new link took the lock as it asked";

    // Closing a connection frees the lock its link held.
    server.Closed(3);
    EXPECT_FALSE(server.Locked());
    EXPECT_EQ(Error(2, 18, Args({other, 0, 0})), DEVICE_OK);
    EXPECT_EQ(Error(2, 23, Args({other})), DEVICE_OK) << "destroy_link";
    EXPECT_FALSE(server.Locked()) << "and so does destroying the link";
    (void)third;
}

TEST_F(Vxi11Server, LockWaitersGetTheLockInTheOrderTheyAsked)
{
    // Index i belongs to connection i + 1.
    const int32_t lids[] = {Link(1), Link(2), Link(3)};
    EXPECT_EQ(Error(1, 18, Args({lids[0], 0, 0})), DEVICE_OK);
    Reply reply;
    EXPECT_FALSE(Send(Service::Core, 2, CallRecord(70, CORE_PROGRAM, 1, 18, Args({lids[1], FLAG_WAITLOCK, 5000})), reply));
    EXPECT_FALSE(Send(Service::Core, 3, CallRecord(71, CORE_PROGRAM, 1, 18, Args({lids[2], FLAG_WAITLOCK, 5000})), reply));
    EXPECT_EQ(Error(1, 19, Args({lids[0]})), DEVICE_OK);
    // Polled insists on exactly one answer, so granting the lock to both waiters in one Poll would
    // fail here.
    reply = Polled(2);
    EXPECT_EQ(Word(reply), DEVICE_OK);
    EXPECT_TRUE(server.Waiting(3)) << "the later one still waits";
    EXPECT_EQ(Error(2, 19, Args({lids[1]})), DEVICE_OK);
    reply = Polled(3);
    EXPECT_EQ(Word(reply), DEVICE_OK);
    EXPECT_EQ(Write(2, lids[1], "*RST"), DEVICE_LOCKED);
}

TEST_F(Vxi11Server, StatusByteClearAndWhatIsNotSupported)
{
    const int32_t lid = Link(1);
    Reply reply = Core(1, 13, Args({lid, 0, 0, 0}));
    EXPECT_EQ(Word(reply), DEVICE_OK);
    EXPECT_EQ(Word(reply), 0x04);
    Write(1, lid, "A?");
    reply = Core(1, 13, Args({lid, 0, 0, 0}));
    EXPECT_EQ(Word(reply), DEVICE_OK);
    EXPECT_EQ(Word(reply), 0x14) << "MAV while an answer waits";

    Write(1, lid, "B", 0);
    // Clear has two things to drop: the unread answer to "A?" and the "B" sent without END. Had
    // "B" stayed, the next write would run as "BC?".
    EXPECT_EQ(Error(1, 15, Args({lid, 0, 0, 0})), DEVICE_OK);
    Write(1, lid, "C?");
    EXPECT_EQ(Read(1, lid).data, "answer:C?\n") << "the answer and the half line before clear are gone";
    EXPECT_EQ(instrument.lines, (std::vector<std::string>{"A?", "C?"}));

    // 16 and 17, remote and local, are accepted, while trigger, service requests, docmd and the
    // interrupt channel are not supported. Destroying an interrupt channel gives
    // DEVICE_NO_CHANNEL, since none can have been made.
    EXPECT_EQ(Error(1, 16, Args({lid, 0, 0, 0})), DEVICE_OK);
    EXPECT_EQ(Error(1, 17, Args({lid, 0, 0, 0})), DEVICE_OK);
    EXPECT_EQ(Error(1, 14, Args({lid, 0, 0, 0})), DEVICE_NOT_SUPPORTED);
    EXPECT_EQ(Error(1, 20, Args({lid, 1, "12345"})), DEVICE_NOT_SUPPORTED);
    EXPECT_EQ(Error(1, 22, Args({lid, 0, 0, 0, 0x20000, 0, 0, ""})), DEVICE_NOT_SUPPORTED);
    EXPECT_EQ(Error(1, 25, Args({LOOPBACK, 1234, 395185, 1, 0})), DEVICE_NOT_SUPPORTED);
    EXPECT_EQ(Error(1, 26, ""), DEVICE_NO_CHANNEL);
}

TEST_F(Vxi11Server, UnreadAnswersAreBounded)
{
    const int32_t lid = Link(1);
    instrument.answers["BIG?"] = std::string(1000, 'x');
    for (int i = 0; i < 200; ++i)
        Write(1, lid, "BIG?");
    // 200 answers of 1001 bytes, newline included, overrun the bound three times. Each overrun is
    // reported once, not once for every answer that follows it.
    EXPECT_EQ(instrument.queryErrors, (std::vector<int>{-410, -410, -410}));
    // After the overruns the link still reads a whole answer: 1000 bytes and the newline, without
    // the start of the next.
    EXPECT_EQ(Read(1, lid, MAX_RECEIVE_SIZE).data.size(), 1001u);
}

}  // namespace
