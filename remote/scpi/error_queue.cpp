/*
 * Turns error codes into queued text entries and status register events. An error raises its event
 * bit as it arrives, while its text waits in the queue until it is popped. Reading an entry
 * therefore removes the text but leaves the register alone.
 */
#include "error_queue.h"

namespace scpi {

namespace {

// The event bit of each class of error, by code range (inclusive).
struct EventClass {
    int lowest;
    int highest;
    uint8_t bit;
};
const EventClass EVENT_CLASSES[] = {
    {-199, -100, ESR_CME},
    {-299, -200, ESR_EXE},
    {-399, -300, ESR_DDE},
    {-499, -400, ESR_QYE},
};

}  // namespace

const char* ErrorText(int code)
{
    switch (code) {
#define SCPI_ERROR_TEXT(name, value, text) \
    case value:                            \
        return text;
        SCPI_ERROR_CODES(SCPI_ERROR_TEXT)
#undef SCPI_ERROR_TEXT
    default:
        return "Error";
    }
}

uint8_t EventBitOf(int code)
{
    // For example -350 lies in -399..-300 and gives ESR_DDE, while 0 lies in no range and gives no
    // bit.
    for (const EventClass& range : EVENT_CLASSES)
        if (code >= range.lowest && code <= range.highest)
            return range.bit;
    return 0;
}

void ErrorQueue::Push(int code, const std::string& detail)
{
    status_.SetEvents(EventBitOf(code));
    std::string text = ErrorText(code);
    if (!detail.empty())
        text += "; " + detail;
    if (entries_.size() < ERROR_QUEUE_DEPTH) {
        entries_.push_back({code, std::move(text)});
        return;
    }
    // The size stays at ERROR_QUEUE_DEPTH. Until something is popped, further errors rewrite this
    // same last entry, so the older ones survive.
    entries_.back() = {ERR_QUEUE_OVERFLOW, ErrorText(ERR_QUEUE_OVERFLOW)};
    status_.SetEvents(EventBitOf(ERR_QUEUE_OVERFLOW));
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
    // Needed because the detail given to Push may itself contain quotes.
    for (const char c : entry.text) {
        quoted += c;
        if (c == '"')
            quoted += '"';
    }
    return std::to_string(entry.code) + ",\"" + quoted + "\"";
}

}  // namespace scpi
