// The instrument's error/event queue: first in, first out, at most ERROR_QUEUE_DEPTH entries.
// When it is full, the newest entry is replaced by -350 "Queue overflow" and later errors are
// lost until the queue is read, as SCPI has it.
#pragma once

#include <cstddef>
#include <deque>
#include <string>

namespace scpi {

constexpr std::size_t ERROR_QUEUE_DEPTH = 16;

enum ErrorCode : int {
    ERR_NONE                 = 0,
    ERR_COMMAND              = -100,
    ERR_SYNTAX               = -102,
    ERR_PARAMETER_NOT_ALLOWED = -108,
    ERR_MISSING_PARAMETER    = -109,
    ERR_UNDEFINED_HEADER     = -113,
    ERR_HEADER_SUFFIX        = -114,
    ERR_DATA_OUT_OF_RANGE    = -222,
    ERR_TOO_MUCH_DATA        = -223,
    ERR_ILLEGAL_PARAMETER    = -224,
    ERR_HARDWARE             = -240,
    ERR_HARDWARE_MISSING     = -241,
    ERR_QUEUE_OVERFLOW       = -350,
};

// The standard text of a code ("Undefined header"); "Error" for a code not listed above.
const char* ErrorText(int code);

class ErrorQueue {
public:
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
    std::deque<Entry> entries_;
};

}  // namespace scpi
