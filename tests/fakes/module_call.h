// One call of a module library function as the test stand-ins see it, how it reads in a
// failure message, and how it is written as one line of a call log.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ModuleCall {
    std::string name;           // "ORTX_DASetCycle", ...
    std::vector<int64_t> args;  // the scalar arguments in order (handle first)
    std::vector<uint8_t> data;  // the bytes behind ORTX_PortBWrite's pointer

    bool operator==(const ModuleCall& other) const
    {
        return name == other.name && args == other.args && data == other.data;
    }
};

std::string Describe(const ModuleCall& call);                // "ORTX_DAStop(81, 2)"
std::string Describe(const std::vector<ModuleCall>& calls);  // one call a line

// "ORTX_PortBWrite 81 16768800 100 1 0 : 80 87 ...": the name, the decimal arguments, then the
// bytes in hex. No line end.
std::string FormatCallLine(const ModuleCall& call);
// Reads a line written by FormatCallLine; false for anything else.
bool ParseCallLine(const std::string& line, ModuleCall& call);
