// The instrument's error/event queue: first in, first out, at most ERROR_QUEUE_DEPTH entries.
// When it is full, the newest entry is replaced by -350 "Queue overflow" and later errors are
// lost until the queue is read, as SCPI has it. Every error pushed, kept or lost, sets its class's
// bit in the Standard Event Status Register: -1xx CME, -2xx EXE, -3xx DDE (the overflow too),
// -4xx QYE.
#pragma once

#include "status_registers.h"

#include <cstddef>
#include <deque>
#include <string>

namespace scpi {

constexpr std::size_t ERROR_QUEUE_DEPTH = 16;

// Every code the instrument reports, with its standard text.
#define SCPI_ERROR_CODES(X)                                     \
    X(ERR_NONE, 0, "No error")                                  \
    X(ERR_COMMAND, -100, "Command error")                       \
    X(ERR_SYNTAX, -102, "Syntax error")                         \
    X(ERR_DATA_TYPE, -104, "Data type error")                   \
    X(ERR_PARAMETER_NOT_ALLOWED, -108, "Parameter not allowed") \
    X(ERR_MISSING_PARAMETER, -109, "Missing parameter")         \
    X(ERR_UNDEFINED_HEADER, -113, "Undefined header")           \
    X(ERR_HEADER_SUFFIX, -114, "Header suffix out of range")    \
    X(ERR_INVALID_SUFFIX, -131, "Invalid suffix")               \
    X(ERR_SUFFIX_NOT_ALLOWED, -138, "Suffix not allowed")       \
    X(ERR_INVALID_BLOCK, -161, "Invalid block data")            \
    X(ERR_SETTINGS_CONFLICT, -221, "Settings conflict")         \
    X(ERR_DATA_OUT_OF_RANGE, -222, "Data out of range")         \
    X(ERR_TOO_MUCH_DATA, -223, "Too much data")                 \
    X(ERR_ILLEGAL_PARAMETER, -224, "Illegal parameter value")   \
    X(ERR_OUT_OF_MEMORY, -225, "Out of memory")                 \
    X(ERR_HARDWARE, -240, "Hardware error")                     \
    X(ERR_HARDWARE_MISSING, -241, "Hardware missing")           \
    X(ERR_QUEUE_OVERFLOW, -350, "Queue overflow")               \
    X(ERR_QUERY_INTERRUPTED, -410, "Query INTERRUPTED")         \
    X(ERR_QUERY_UNTERMINATED, -420, "Query UNTERMINATED")

enum ErrorCode : int {
#define SCPI_ERROR_ENUM(name, code, text) name = code,
    SCPI_ERROR_CODES(SCPI_ERROR_ENUM)
#undef SCPI_ERROR_ENUM
};

// The standard text of a code ("Undefined header"); "Error" for a code not listed above.
const char* ErrorText(int code);
// The Standard Event Status Register bit an error sets by its class; 0 for none.
uint8_t EventBitOf(int code);

class ErrorQueue {
public:
    // Errors pushed set their bits in status's event register.
    explicit ErrorQueue(StatusRegisters& status) : status_(status) {}

    // Adds an error; detail, when given, follows the standard text after "; ".
    void Push(int code, const std::string& detail = std::string());
    // Removes and returns the oldest entry as SYSTem:ERRor? answers it: `-113,"Undefined header"`,
    // or `0,"No error"` when the queue is empty.
    std::string Pop();
    void Clear() { entries_.clear(); }
    std::size_t Size() const { return entries_.size(); }

private:
    struct Entry {
        int code;
        std::string text;
    };
    StatusRegisters& status_;
    std::deque<Entry> entries_;
};

}  // namespace scpi
