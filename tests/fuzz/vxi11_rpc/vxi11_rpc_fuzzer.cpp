// Arbitrary bytes as a TCP stream to the VXI-11 server: the first byte picks the port (port
// mapper, core or abort channel, or each record to the port of the program it names) and the
// connection, the rest goes through record marking, and
// every record through the RPC header and the XDR decoding of its procedure. The clock moves on
// between records so waiting calls end; every reply must be a well-formed RPC reply.
#include "record_marking.h"
#include "server.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

class FuzzInstrument : public remote::Instrument {
public:
    bool Execute(std::string_view line, std::string& response, bool) override
    {
        if (line.empty() || line.back() != '?')
            return false;
        response.assign(line.size() % 7 == 0 ? 5000 : 8, 'a');
        return true;
    }
    void LineTooLong() override {}
    uint8_t StatusByte(bool messageAvailable) override { return messageAvailable ? 0x10 : 0; }
    void QueryError(int) override {}
};

void CheckReply(const std::string& reply)
{
    vxi11::XdrReader in(reply);
    uint32_t xid = 0, type = 0, stat = 0;
    if (!in.U32(xid) || !in.U32(type) || type != 1 || !in.U32(stat) || stat > 1)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    FuzzInstrument instrument;
    vxi11::Server server(instrument);
    server.SetPorts(1024, 1025);
    const vxi11::Service services[] = {vxi11::Service::PortMapper, vxi11::Service::Core, vxi11::Service::Abort};
    const bool byProgram = data[0] % 4 == 3;
    const vxi11::ConnectionId connection = data[0] / 4 % 2;
    vxi11::RecordReader reader(vxi11::MAX_RECORD_BYTES);
    reader.Feed(reinterpret_cast<const char*>(data + 1), size - 1);
    if (reader.Pending() > vxi11::MAX_RECORD_BYTES)
        std::abort();
    uint64_t now = 0;
    std::string record;
    while (reader.Next(record)) {
        if (record.size() > vxi11::MAX_RECORD_BYTES)
            std::abort();
        vxi11::Service service = services[data[0] % 4 % 3];
        if (byProgram) {
            uint32_t xid = 0, word = 0, program = 0;
            vxi11::XdrReader header(record);
            header.U32(xid) && header.U32(word) && header.U32(word) && header.U32(program);
            service = program == vxi11::PORTMAP_PROGRAM ? vxi11::Service::PortMapper
                      : program == vxi11::ABORT_PROGRAM ? vxi11::Service::Abort
                                                        : vxi11::Service::Core;
        }
        std::string reply;
        if (!server.Waiting(connection) && server.Handle(service, connection, record, 0x7F000001, now, reply))
            CheckReply(reply);
        now += 700;
        for (const vxi11::Answer& answer : server.Poll(now))
            CheckReply(answer.reply);
    }
    for (const vxi11::Answer& answer : server.Poll(vxi11::NO_DEADLINE - 1))
        CheckReply(answer.reply);
    server.Closed(connection);
    if (server.LinkCount() != 0 || server.Locked())
        std::abort();
    return 0;
}
