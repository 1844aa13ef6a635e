// Cuts the byte stream of one client into program message lines. A line ends at '\n'; a '\r'
// just before it is dropped too. A line may hold at most MAX_LINE_BYTES bytes before its '\n':
// a longer one is reported once, as soon as it grows past the limit, and everything up to its
// '\n' is dropped. Memory held per client is therefore bounded by the limit.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace scpi {

constexpr std::size_t MAX_LINE_BYTES = 4096;

struct LinePiece {
    bool tooLong = false;   // true: a line went past MAX_LINE_BYTES and is being dropped
    std::string line;       // the complete line without its terminator (empty when tooLong)
};

class LineSplitter {
public:
    // Takes the next bytes of the stream; returns the completed lines and overflows in order.
    std::vector<LinePiece> Feed(const char* data, std::size_t size);
    // Bytes of an unfinished line held so far.
    std::size_t Pending() const { return partial_.size(); }

private:
    std::string partial_;
    bool dropping_ = false;   // inside a line already reported as too long
};

}  // namespace scpi
