/*
 * Writes a WAV header that starts at zero frames, appends the samples behind it, and goes back to
 * patch three size fields as the sound grows. The writer decides when the sizes are refreshed and
 * keeps the first error; the sink moves the bytes and reports failures as text, an empty string
 * meaning success. Samples enter through Append, which calls Refresh once enough new frames have
 * gathered, and Finish or the destructor makes the last update. The sink must outlive the writer,
 * whose destructor may still write to it.
 */
#include "wav_writer.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>

namespace vmod {

namespace {

// Sizes in a RIFF file are 32-bit: the data chunk may hold this many bytes at most.
constexpr uint64_t MAX_DATA_BYTES = (uint64_t(UINT32_MAX) - (WavWriter::HEADER_BYTES - 8)) / WavWriter::BYTES_PER_FRAME * WavWriter::BYTES_PER_FRAME;
// Offsets of the three fields Refresh patches; they must match the header layout built in the
// constructor.
constexpr size_t RIFF_SIZE_AT = 4;
constexpr size_t FACT_FRAMES_AT = 68;
constexpr size_t DATA_SIZE_AT = 76;

void Put16(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v)
{
    Put16(p, v & 0xFFFF);
    Put16(p + 2, v >> 16);
}

std::string SystemReason(int error)
{
    return error != 0 ? std::strerror(error) : "the system gave no reason";
}

}  // namespace

std::string StdioWavSink::Append(const void* data, size_t size)
{
    if (file_ == nullptr)
        return "no file is open";
    // fwrite need not set errno on failure, so a stale code from an earlier call must not pass for
    // the reason.
    errno = 0;
    if (std::fwrite(data, 1, size, file_) != size)
        return SystemReason(errno);
    end_ += size;
    return std::string();
}

std::string StdioWavSink::Overwrite(uint64_t offset, const void* data, size_t size)
{
    if (file_ == nullptr)
        return "no file is open";
    if (offset > uint64_t(LONG_MAX) || offset + size > end_)
        return "a write past the bytes already written";
    errno = 0;
    if (std::fseek(file_, long(offset), SEEK_SET) != 0)
        return SystemReason(errno);
    const bool written = std::fwrite(data, 1, size, file_) == size;
    // Saved here because the seek back to the end can change errno.
    const int error = errno;
    // The seek back happens even after a failed write, so that a later Append does not land inside
    // the header.
    if (std::fseek(file_, 0, SEEK_END) != 0 || !written)
        return SystemReason(written ? errno : error);
    return std::string();
}

std::string StdioWavSink::Flush()
{
    if (file_ == nullptr)
        return "no file is open";
    errno = 0;
    if (std::fflush(file_) != 0)
        return SystemReason(errno);
    return std::string();
}

// A rate of 48000 gives a refresh every 12000 frames; rates of 4 or less give 1, so the interval
// is never zero.
WavWriter::WavWriter(WavSink& sink, int32_t rate)
    : sink_(sink), refreshFrames_(uint32_t(rate > 4 ? rate / 4 : 1))
{
    if (rate <= 0) {
        Fail("the sample rate must be positive");
        return;
    }
    static const uint8_t IEEE_FLOAT[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                           0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    std::array<uint8_t, HEADER_BYTES> h{};
    std::memcpy(&h[0], "RIFF", 4);
    Put32(&h[4], HEADER_BYTES - 8);
    std::memcpy(&h[8], "WAVEfmt ", 8);
    Put32(&h[16], 40);
    Put16(&h[20], 0xFFFE);  // WAVE_FORMAT_EXTENSIBLE
    Put16(&h[22], 2);       // channels
    Put32(&h[24], uint32_t(rate));
    Put32(&h[28], uint32_t(rate) * BYTES_PER_FRAME);
    Put16(&h[32], BYTES_PER_FRAME);  // block align
    Put16(&h[34], 32);               // bits per sample
    Put16(&h[36], 22);               // extension size
    Put16(&h[38], 32);               // valid bits
    Put32(&h[40], 0x3);              // front left, front right
    std::memcpy(&h[44], IEEE_FLOAT, 16);
    std::memcpy(&h[60], "fact", 4);
    Put32(&h[64], 4);
    Put32(&h[68], 0);  // frames
    std::memcpy(&h[72], "data", 4);
    Put32(&h[76], 0);
    if (const std::string reason = sink_.Append(h.data(), h.size()); !reason.empty())
        Fail("cannot write the WAV file: " + reason);
    else if (const std::string flushed = sink_.Flush(); !flushed.empty())
        Fail("cannot write the WAV file: " + flushed);
}

WavWriter::~WavWriter()
{
    if (!finished_)
        Refresh();
}

bool WavWriter::Fail(const std::string& reason)
{
    if (error_.empty())
        error_ = reason;
    return false;
}

bool WavWriter::Append(const float* frames, size_t count)
{
    if (!Ok() || finished_)
        return false;
    // frames_ never passes the limit of 536870902 frames, so this cannot wrap below zero.
    const uint64_t room = MAX_DATA_BYTES / BYTES_PER_FRAME - frames_;
    const size_t n = count < room ? count : size_t(room);
    // The samples go out as they are: little-endian IEEE floats, as on every host this builds for.
    if (n > 0) {
        if (const std::string reason = sink_.Append(frames, n * BYTES_PER_FRAME); !reason.empty()) {
            Refresh();  // keep the header true to what did get written, if the sink still takes it
            return Fail("cannot write the WAV file: " + reason);
        }
        frames_ += n;
    }
    // The frames that fit are already written. Refresh must run before Fail, since it does nothing
    // once an error is set.
    if (n < count) {
        Refresh();
        return Fail("the WAV file reached its size limit of 4 GiB; recording stopped");
    }
    if (frames_ - framesAtRefresh_ >= refreshFrames_)
        return Refresh();
    return true;
}

bool WavWriter::Refresh()
{
    if (finished_ || !Ok())
        return Ok();
    // The limit in Append keeps the sizes within 32 bits: at 4294967216 data bytes the RIFF size
    // is 4294967288.
    const uint32_t dataBytes = uint32_t(frames_ * BYTES_PER_FRAME);
    uint8_t v[4];
    Put32(v, HEADER_BYTES - 8 + dataBytes);
    std::string reason = sink_.Overwrite(RIFF_SIZE_AT, v, 4);
    Put32(v, uint32_t(frames_));
    if (reason.empty())
        reason = sink_.Overwrite(FACT_FRAMES_AT, v, 4);
    Put32(v, dataBytes);
    if (reason.empty())
        reason = sink_.Overwrite(DATA_SIZE_AT, v, 4);
    if (reason.empty())
        reason = sink_.Flush();
    framesAtRefresh_ = frames_;
    if (!reason.empty())
        return Fail("cannot write the WAV file: " + reason);
    return Ok();
}

bool WavWriter::Finish()
{
    // Refresh comes first because it returns early once finished_ is set.
    const bool ok = Refresh();
    finished_ = true;
    return ok;
}

}  // namespace vmod
