// What the page reads from and sends to the instrument, as JSON. Runs on the instrument's
// thread: it uses the instrument's line interface (the same SCPI lines a script sends) and
// reads the status without taking it (the page never clears *ESR? or the error queue).
#pragma once

#include "remote_instrument.h"

#include <string>
#include <string_view>

namespace web {

// {"channels":[{"source":"SOURce1","function":"SIN","frequency":1000,"output":false},...],
//  (a channel whose function is ARB also names its "table"),
//  "waveforms":["SIN","SQU","RAMP","TRI",...], "status":{"esr":128,"errors":0,"module":true}}
// The waveforms are what DATA:CATalog? lists where the instrument has it, else the four built-ins.
std::string StateJson(scpi::RemoteInstrument& instrument);

// Runs one program message line: {"answered":true,"response":"..."}.
std::string RunLineJson(scpi::RemoteInstrument& instrument, std::string_view line);

}  // namespace web
