#include "error_queue.h"

namespace scpi {

const char* ErrorText(int code)
{
    switch (code) {
    case ERR_NONE:                  return "No error";
    case ERR_COMMAND:               return "Command error";
    case ERR_SYNTAX:                return "Syntax error";
    case ERR_PARAMETER_NOT_ALLOWED: return "Parameter not allowed";
    case ERR_MISSING_PARAMETER:     return "Missing parameter";
    case ERR_UNDEFINED_HEADER:      return "Undefined header";
    case ERR_HEADER_SUFFIX:         return "Header suffix out of range";
    case ERR_DATA_OUT_OF_RANGE:     return "Data out of range";
    case ERR_TOO_MUCH_DATA:         return "Too much data";
    case ERR_ILLEGAL_PARAMETER:     return "Illegal parameter value";
    case ERR_HARDWARE:              return "Hardware error";
    case ERR_HARDWARE_MISSING:      return "Hardware missing";
    case ERR_QUEUE_OVERFLOW:        return "Queue overflow";
    default:                        return "Error";
    }
}

void ErrorQueue::Push(int code, const std::string& detail)
{
    std::string text = ErrorText(code);
    if (!detail.empty())
        text += "; " + detail;
    if (entries_.size() < ERROR_QUEUE_DEPTH) {
        entries_.push_back({code, std::move(text)});
        return;
    }
    entries_.back() = {ERR_QUEUE_OVERFLOW, ErrorText(ERR_QUEUE_OVERFLOW)};
}

std::string ErrorQueue::Pop()
{
    Entry entry{ERR_NONE, ErrorText(ERR_NONE)};
    if (!entries_.empty()) {
        entry = std::move(entries_.front());
        entries_.pop_front();
    }
    // A string response doubles its quote characters.
    std::string quoted;
    for (const char c : entry.text) {
        quoted += c;
        if (c == '"')
            quoted += '"';
    }
    return std::to_string(entry.code) + ",\"" + quoted + "\"";
}

}  // namespace scpi
