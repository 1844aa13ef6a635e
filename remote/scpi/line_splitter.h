// Cuts the byte stream of one client into program messages, one a line. A line ends at '\n'
// outside a definite-length block (#<n><length><bytes>, whose bytes may hold any value); a '\r'
// just before it is dropped too. A line may hold at most MAX_LINE_BYTES bytes before its end: a
// longer one is reported once, as soon as it grows past the limit, and everything up to its end
// is dropped. Memory held per client is therefore bounded by the limit.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace scpi {

constexpr std::size_t MAX_LINE_BYTES = 1024 * 1024;

struct LinePiece {
    bool tooLong = false;  // true: a line went past MAX_LINE_BYTES and is being dropped
    std::string line;      // the complete line without its terminator (empty when tooLong)
};

class LineSplitter {
public:
    // Takes the next bytes of the stream; returns the completed lines and overflows in order.
    std::vector<LinePiece> Feed(const char* data, std::size_t size);
    // The message ends here (VXI-11's END): the unfinished line, if any, is complete, even inside
    // a block.
    std::vector<LinePiece> Finish();
    // Bytes of an unfinished line held so far.
    std::size_t Pending() const { return partial_.size(); }

private:
    // Where the scan of a line stands, kept across Feed calls.
    enum class Scan { Text,
                      Quoted,
                      Hash,
                      Length,
                      Block };
    // Moves the scan past byte c; returns true when c ends the line.
    bool Step(char c);
    void EndLine(std::vector<LinePiece>& pieces);

    std::string partial_;
    bool dropping_ = false;  // inside a line already reported as too long
    Scan scan_ = Scan::Text;
    char quote_ = 0;
    std::size_t digits_ = 0;     // Length: length digits still to come
    std::size_t blockLeft_ = 0;  // Length: the length read so far; Block: bytes still to come
    bool lastInBlock_ = false;   // the latest byte was a block's
};

}  // namespace scpi
