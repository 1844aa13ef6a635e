/*
 * Splits a byte stream into lines with a small state machine that survives between calls, so a
 * string, a block header or a block may be spread over several Feed calls. Step classifies one
 * byte, Feed copies whole runs of bytes into partial_, and EndLine hands the line over and resets
 * the state for the next one. Finish does the same when the message ends without a '\n'.
 */
#include "line_splitter.h"

namespace scpi {

bool LineSplitter::Step(char c)
{
    // A line end in Length goes through the switch instead, which drops the malformed length
    // before the line is ended.
    if (scan_ != Scan::Block && c == '\n' && scan_ != Scan::Length)
        return true;  // lastInBlock_ tells of the byte before it
    lastInBlock_ = false;
    switch (scan_) {
    case Scan::Block:
        lastInBlock_ = true;
        if (--blockLeft_ == 0)
            scan_ = Scan::Text;
        return false;
    case Scan::Hash:
        if (c > '0' && c <= '9') {
            // For "#15hello", digits_ becomes 1, the '5' then sets blockLeft_ to 5, and the next
            // five bytes are taken unread, line ends included.
            scan_ = Scan::Length;
            digits_ = static_cast<std::size_t>(c - '0');
            blockLeft_ = 0;
            return false;
        }
        // The byte is then looked at again as plain text below, so a quote or another '#' here
        // still counts.
        scan_ = Scan::Text;  // #H..., #0 (to the line's end) or no block at all
        break;
    case Scan::Length:
        if (c >= '0' && c <= '9') {
            blockLeft_ = blockLeft_ * 10 + static_cast<std::size_t>(c - '0');
            if (--digits_ == 0)
                scan_ = blockLeft_ > 0 ? Scan::Block : Scan::Text;
            return false;
        }
        scan_ = Scan::Text;  // malformed; the parser reports it
        break;
    case Scan::Quoted:
        if (c == quote_)
            scan_ = Scan::Text;
        return c == '\n';  // a line end ends an unterminated string too
    case Scan::Text:
        break;
    }
    if (c == '\n')
        return true;
    if (c == '"' || c == '\'') {
        scan_ = Scan::Quoted;
        quote_ = c;
    } else if (c == '#') {
        scan_ = Scan::Hash;
    }
    return false;
}

void LineSplitter::EndLine(std::vector<LinePiece>& pieces)
{
    if (!dropping_) {
        // A '\r' that was a block's last byte is data and stays.
        if (!partial_.empty() && partial_.back() == '\r' && !lastInBlock_)
            partial_.pop_back();
        pieces.push_back({false, std::move(partial_)});
    }
    partial_.clear();
    dropping_ = false;
    scan_ = Scan::Text;
    lastInBlock_ = false;
}

std::vector<LinePiece> LineSplitter::Feed(const char* data, std::size_t size)
{
    std::vector<LinePiece> pieces;
    std::size_t start = 0;  // the first byte not yet kept
    for (std::size_t pos = 0; pos < size; ++pos) {
        if (!Step(data[pos]))
            continue;
        // The terminator is not counted, but a '\r' before it is, since EndLine strips it later.
        if (!dropping_ && partial_.size() + (pos - start) > MAX_LINE_BYTES) {
            pieces.push_back({true, std::string()});
            dropping_ = true;
        }
        if (!dropping_)
            partial_.append(data + start, pos - start);
        // Also called for a dropped line: it adds no piece then, but ends the dropping.
        EndLine(pieces);
        start = pos + 1;
    }
    const std::size_t rest = size - start;
    if (!dropping_ && partial_.size() + rest > MAX_LINE_BYTES) {
        pieces.push_back({true, std::string()});
        partial_.clear();
        // clear() alone may keep the capacity, so up to the limit would stay allocated while the
        // line is dropped.
        partial_.shrink_to_fit();
        dropping_ = true;
    } else if (!dropping_) {
        partial_.append(data + start, rest);
    }
    return pieces;
}

std::vector<LinePiece> LineSplitter::Finish()
{
    std::vector<LinePiece> pieces;
    // With no bytes held and nothing being dropped there is no line to complete, as when the
    // message already ended in '\n'.
    if (partial_.empty() && !dropping_) {
        scan_ = Scan::Text;
        return pieces;
    }
    EndLine(pieces);
    return pieces;
}

}  // namespace scpi
