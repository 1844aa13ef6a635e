// Writes a stereo stream of float frames as a WAV file: IEEE float 32-bit in WAVE_FORMAT_EXTENSIBLE
// (sub-format KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, front left and right), with a `fact` chunk.
//
// The file is valid from the first write on: the header's sizes are brought up to date every
// RefreshFrames() frames (a quarter of a second of sound) and on Refresh/Finish, so a program
// killed while writing leaves a file that holds everything up to the last update. The RIFF sizes
// are 32-bit: the file stops growing before 4 GiB (about 3 hours at 48 kHz) and reports it.
//
// Failures (a full disk, a path that cannot be written) are never thrown: the call returns false,
// Error() says why in one English line, and later calls do nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace vmod {

// Where the file's bytes go. Each call returns an empty string on success, else the reason.
class WavSink {
public:
    virtual ~WavSink() = default;
    // Appends at the end.
    virtual std::string Append(const void* data, size_t size) = 0;
    // Overwrites bytes already written, at offset from the start; the end stays where it was.
    virtual std::string Overwrite(uint64_t offset, const void* data, size_t size) = 0;
    // Hands what was written to the system, so it survives the program.
    virtual std::string Flush() = 0;
};

// A sink over a stdio file opened for binary writing (e.g. by _wfopen(path, L"wb") or fopen(path, "wb")),
// positioned at its start. The caller closes it after the writer is done.
class StdioWavSink : public WavSink {
public:
    explicit StdioWavSink(std::FILE* file) : file_(file) {}
    std::string Append(const void* data, size_t size) override;
    std::string Overwrite(uint64_t offset, const void* data, size_t size) override;
    std::string Flush() override;

private:
    std::FILE* file_;
    uint64_t end_ = 0;
};

class WavWriter {
public:
    static constexpr uint32_t HEADER_BYTES = 80;    // RIFF, fmt (40), fact, data headers
    static constexpr uint32_t BYTES_PER_FRAME = 8;  // two 32-bit floats

    // Writes the header (no frames yet); check Ok() or Error().
    WavWriter(WavSink& sink, int32_t rate);
    // Brings the sizes up to date (a failure then is only reported by Error()).
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Appends interleaved stereo frames (left, right).
    bool Append(const float* frames, size_t count);
    // Brings the header's sizes up to date and flushes.
    bool Refresh();
    // Refresh, then no more writes.
    bool Finish();

    bool Ok() const { return error_.empty(); }
    const std::string& Error() const { return error_; }
    uint64_t Frames() const { return frames_; }
    uint32_t RefreshFrames() const { return refreshFrames_; }

private:
    bool Fail(const std::string& reason);

    WavSink& sink_;
    uint32_t refreshFrames_;
    uint64_t frames_ = 0;
    uint64_t framesAtRefresh_ = 0;
    bool finished_ = false;
    std::string error_;
};

}  // namespace vmod
