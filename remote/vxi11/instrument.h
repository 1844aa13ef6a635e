// What the remote service needs of the instrument it serves: running program message lines and
// reading its status. The socket server, the VXI-11 core channel and their tests reach the
// instrument only through this, one call at a time from the serving thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace remote {

class Instrument {
public:
    virtual ~Instrument() = default;
    // Runs one program message line (no terminator); true with the response when it answered.
    // outputWaiting: the asking client has answers it has not read yet (MAV for a *STB? in it).
    virtual bool Execute(std::string_view line, std::string& response, bool outputWaiting) = 0;
    // A line went past the length limit and was dropped.
    virtual void LineTooLong() = 0;
    // The IEEE 488.2 status byte; messageAvailable is the asking client's MAV (bit 4).
    virtual uint8_t StatusByte(bool messageAvailable) = 0;
    // A query error the transport found: -410 (an answer dropped, unread), -420 (a read with
    // nothing to read).
    virtual void QueryError(int code) = 0;
    // Work the instrument does on its own (a sweep's steps): while NeedsTicks, the service calls
    // Tick again SecondsToNextTick after each Tick (or every TICK_MILLISECONDS when it cannot
    // wait on a thread of its own).
    virtual bool NeedsTicks() { return false; }
    virtual void Tick() {}
    virtual double SecondsToNextTick() { return TICK_MILLISECONDS / 1000.0; }
    static constexpr int TICK_MILLISECONDS = 5;
};

}  // namespace remote
