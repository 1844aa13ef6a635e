// The SCPI instrument as the remote service reaches it.
#pragma once

#include "instrument.h"
#include "remote_instrument.h"

namespace remote {

class ScpiInstrument : public Instrument {
public:
    explicit ScpiInstrument(scpi::RemoteInstrument& instrument) : instrument_(instrument) {}

    bool Execute(std::string_view line, std::string& response) override { return instrument_.Execute(line, response); }
    void LineTooLong() override { instrument_.LineTooLong(); }
    uint8_t StatusByte(bool messageAvailable) override
    {
        // EAV (bit 2): the error queue holds something; MAV (bit 4): this client's answer waits.
        return static_cast<uint8_t>((instrument_.Errors().Size() > 0 ? 0x04 : 0) | (messageAvailable ? 0x10 : 0));
    }
    void QueryError(int code) override { instrument_.Errors().Push(code); }

private:
    scpi::RemoteInstrument& instrument_;
};

}  // namespace remote
