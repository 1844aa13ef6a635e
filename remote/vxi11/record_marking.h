// Record marking for RPC over TCP (RFC 5531 section 11): a record is one or more fragments, each
// after a 4-byte mark whose top bit says "last fragment" and whose low 31 bits give its length.
// The reader refuses a record that would grow past its limit as soon as a mark says so, before
// any of it is stored: a mark claiming gigabytes costs nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace vxi11 {

class RecordReader {
public:
    explicit RecordReader(std::size_t maxRecordBytes) : maxRecord_(maxRecordBytes) {}

    // Takes the next bytes of the stream. Complete records wait in order for Next. Returns
    // false, and takes nothing more, once a record went past the limit.
    bool Feed(const char* data, std::size_t size);
    // Moves the oldest complete record into `record`; false when none is complete.
    bool Next(std::string& record);
    bool HasRecord() const { return !complete_.empty(); }
    bool Refused() const { return refused_; }
    // Bytes held for the record being read (its fragments so far).
    std::size_t Pending() const { return record_.size(); }

private:
    std::size_t maxRecord_;
    std::string record_;  // fragments of the record being read
    char mark_[4] = {};
    std::size_t markBytes_ = 0;  // bytes of the next mark read so far
    std::size_t fragmentLeft_ = 0;
    bool inFragment_ = false;
    bool lastFragment_ = false;
    bool refused_ = false;
    std::deque<std::string> complete_;
};

// The record as one last fragment, mark first.
std::string FrameRecord(std::string_view record);

}  // namespace vxi11
