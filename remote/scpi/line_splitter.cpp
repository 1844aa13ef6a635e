#include "line_splitter.h"

#include <cstring>

namespace scpi {

std::vector<LinePiece> LineSplitter::Feed(const char* data, std::size_t size)
{
    std::vector<LinePiece> pieces;
    std::size_t pos = 0;
    while (pos < size) {
        const void* found = std::memchr(data + pos, '\n', size - pos);
        const std::size_t end = found ? static_cast<std::size_t>(static_cast<const char*>(found) - data) : size;
        const std::size_t chunk = end - pos;
        if (!dropping_) {
            if (partial_.size() + chunk > MAX_LINE_BYTES) {
                pieces.push_back({true, std::string()});
                partial_.clear();
                partial_.shrink_to_fit();
                dropping_ = true;
            } else {
                partial_.append(data + pos, chunk);
            }
        }
        if (!found)
            break;
        if (!dropping_) {
            if (!partial_.empty() && partial_.back() == '\r')
                partial_.pop_back();
            pieces.push_back({false, std::move(partial_)});
        }
        partial_.clear();
        dropping_ = false;
        pos = end + 1;
    }
    return pieces;
}

}  // namespace scpi
