// The SCPI instrument as the remote service reaches it.
#pragma once

#include "instrument.h"
#include "remote_instrument.h"

namespace remote {

// Adapts scpi::RemoteInstrument to the Instrument interface by forwarding each call to it; the
// adapter keeps no state but the reference. A query error found by the transport goes onto the
// instrument's own error queue, and ticks are wanted while a sweep runs. The RemoteInstrument must
// outlive the adapter.
class ScpiInstrument : public Instrument {
public:
    explicit ScpiInstrument(scpi::RemoteInstrument& instrument) : instrument_(instrument) {}

    bool Execute(std::string_view line, std::string& response, bool outputWaiting) override
    {
        return instrument_.Execute(line, response, outputWaiting);
    }
    void LineTooLong() override { instrument_.LineTooLong(); }
    uint8_t StatusByte(bool messageAvailable) override { return instrument_.StatusByte(messageAvailable); }
    void QueryError(int code) override { instrument_.Errors().Push(code); }
    bool NeedsTicks() override { return instrument_.Sweeping(); }
    void Tick() override { instrument_.Tick(); }
    double SecondsToNextTick() override { return instrument_.SecondsToNextTick(); }

private:
    scpi::RemoteInstrument& instrument_;
};

}  // namespace remote
