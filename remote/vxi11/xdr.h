// XDR (RFC 4506) reading and writing of the types the RPC messages use: 32-bit integers, bool,
// variable-length opaque data and strings, each padded to four bytes. A reader never reads
// past its bytes and never takes a length larger than its caller allows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vxi11 {

class XdrReader {
public:
    XdrReader(const char* data, std::size_t size) : data_(data), size_(size) {}
    explicit XdrReader(std::string_view bytes) : XdrReader(bytes.data(), bytes.size()) {}

    bool U32(uint32_t& value);
    bool I32(int32_t& value);
    // Only 0 and 1 are booleans.
    bool Bool(bool& value);
    // Variable-length opaque data or string: false when the length is over maxLength or over
    // the bytes left (nothing is allocated for such a length).
    bool Opaque(std::string& value, std::size_t maxLength);
    std::size_t Remaining() const { return size_ - pos_; }

private:
    const char* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

class XdrWriter {
public:
    void U32(uint32_t value);
    void I32(int32_t value) { U32(static_cast<uint32_t>(value)); }
    void Bool(bool value) { U32(value ? 1 : 0); }
    void Opaque(std::string_view value);
    const std::string& Bytes() const { return bytes_; }
    std::string Take() { return std::move(bytes_); }

private:
    std::string bytes_;
};

}  // namespace vxi11
