/*
 * Cuts a TCP byte stream into RPC records and puts the mark on outgoing ones. Feed keeps its place
 * between calls, in a mark or in a fragment, so the stream may be split anywhere; finished records
 * queue for Next.
 */
#include "record_marking.h"

#include <algorithm>

namespace vxi11 {

bool RecordReader::Feed(const char* data, std::size_t size)
{
    std::size_t pos = 0;
    while (!refused_ && pos < size) {
        if (!inFragment_) {
            mark_[markBytes_++] = data[pos++];
            if (markBytes_ < 4)
                continue;
            markBytes_ = 0;
            const auto* m = reinterpret_cast<const unsigned char*>(mark_);
            const uint32_t mark = uint32_t(m[0]) << 24 | uint32_t(m[1]) << 16 | uint32_t(m[2]) << 8 | uint32_t(m[3]);
            lastFragment_ = (mark & 0x80000000u) != 0;
            fragmentLeft_ = mark & 0x7FFFFFFFu;
            // record_ never exceeds maxRecord_, so the subtraction cannot wrap. With a limit of
            // 100 and 60 bytes held, a mark of 41 is refused. Records completed earlier stay
            // available.
            if (fragmentLeft_ > maxRecord_ - record_.size()) {
                refused_ = true;
                record_.clear();
                record_.shrink_to_fit();
                break;
            }
            inFragment_ = true;
        }
        // A fragment of length 0 takes nothing here and ends in the same pass, even when its mark
        // was the last of the data.
        const std::size_t take = std::min(fragmentLeft_, size - pos);
        record_.append(data + pos, take);
        pos += take;
        fragmentLeft_ -= take;
        if (fragmentLeft_ == 0) {
            inFragment_ = false;
            if (lastFragment_) {
                complete_.push_back(std::move(record_));
                record_.clear();
            }
        }
    }
    return !refused_;
}

bool RecordReader::Next(std::string& record)
{
    if (complete_.empty())
        return false;
    record = std::move(complete_.front());
    complete_.pop_front();
    return true;
}

std::string FrameRecord(std::string_view record)
{
    // A record of five bytes gets the mark 80 00 00 05.
    const uint32_t mark = 0x80000000u | static_cast<uint32_t>(record.size());
    std::string framed = {char(mark >> 24), char(mark >> 16), char(mark >> 8), char(mark)};
    framed.append(record.data(), record.size());
    return framed;
}

}  // namespace vxi11
