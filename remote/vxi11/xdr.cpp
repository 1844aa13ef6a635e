/*
 * Turns big-endian bytes into values and back: the other readers start from U32, which checks the
 * bytes left before it moves pos_, and the writer appends in the same layout.
 */
#include "xdr.h"

namespace vxi11 {

bool XdrReader::U32(uint32_t& value)
{
    if (Remaining() < 4)
        return false;
    const auto* p = reinterpret_cast<const unsigned char*>(data_ + pos_);
    value = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
    pos_ += 4;
    return true;
}

bool XdrReader::I32(int32_t& value)
{
    uint32_t raw = 0;
    if (!U32(raw))
        return false;
    value = static_cast<int32_t>(raw);
    return true;
}

bool XdrReader::Bool(bool& value)
{
    uint32_t raw = 0;
    // A word above 1 fails after U32 has consumed it, so a false result does not mean pos_ stayed
    // where it was.
    if (!U32(raw) || raw > 1)
        return false;
    value = raw == 1;
    return true;
}

bool XdrReader::Opaque(std::string& value, std::size_t maxLength)
{
    uint32_t length = 0;
    if (!U32(length) || length > maxLength || length > Remaining())
        return false;
    // The outer % 4 turns a pad of 4 into 0: length 5 takes 8 bytes, and length 8 also takes 8.
    const std::size_t padded = std::size_t(length) + (4 - length % 4) % 4;  // no overflow: length <= Remaining()
    if (padded > Remaining())
        return false;
    value.assign(data_ + pos_, length);
    pos_ += padded;
    return true;
}

void XdrWriter::U32(uint32_t value)
{
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    bytes_.append(bytes, 4);
}

void XdrWriter::Opaque(std::string_view value)
{
    U32(static_cast<uint32_t>(value.size()));
    bytes_.append(value.data(), value.size());
    bytes_.append((4 - value.size() % 4) % 4, '\0');
}

}  // namespace vxi11
