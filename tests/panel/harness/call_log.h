// The calls that the recording Ortelix.dll wrote to its log, one line per call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct LoggedCall {
    std::string name;              // "ORTX_DASetCycle", ...
    std::vector<int64_t> args;     // scalar arguments in order, handle first
    std::vector<uint8_t> data;     // bytes passed to ORTX_PortBWrite

    bool operator==(const LoggedCall& other) const {
        return name == other.name && args == other.args && data == other.data;
    }
};

std::string Describe(const LoggedCall& call);   // "ORTX_DAStop(81, 2)" or "ORTX_PortBWrite(..., <100 bytes>)"
std::string Describe(const std::vector<LoggedCall>& calls);

struct CallLog {
    bool attached = false;                // the recorder was loaded by the program
    std::vector<LoggedCall> calls;
    std::vector<std::string> problems;    // lines the recorder flagged or that did not parse

    int Count(const std::string& name) const;
};

CallLog ParseCallLog(const std::string& text);
