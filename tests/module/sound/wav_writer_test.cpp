// The WAV file: its header bytes, sizes kept up to date while writing, failures reported, the
// 4 GiB limit, and (natively) sox and numpy reading what was written.
#include "wav_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace vmod;

namespace {

uint32_t Get32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint32_t Get16(const std::vector<uint8_t>& b, size_t at) { return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8; }
std::string Tag(const std::vector<uint8_t>& b, size_t at) { return std::string(b.begin() + long(at), b.begin() + long(at) + 4); }

// Keeps the bytes in memory; fails every call from the moment `failAfter` bytes were appended.
class MemorySink : public WavSink {
public:
    std::vector<uint8_t> bytes;
    size_t failAfter = SIZE_MAX;
    int flushes = 0;

    std::string Append(const void* data, size_t size) override
    {
        if (bytes.size() + size > failAfter)
            return "No space left on device";
        const uint8_t* p = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + size);
        return {};
    }
    std::string Overwrite(uint64_t offset, const void* data, size_t size) override
    {
        if (bytes.size() >= failAfter)
            return "No space left on device";
        std::memcpy(bytes.data() + offset, data, size);
        return {};
    }
    std::string Flush() override
    {
        ++flushes;
        return bytes.size() >= failAfter ? "No space left on device" : std::string();
    }
};

std::vector<float> Frames(size_t count, size_t from = 0)
{
    std::vector<float> f(2 * count);
    for (size_t i = 0; i < count; ++i) {
        f[2 * i] = float(0.4 * std::sin(0.01 * double(i + from)));
        f[2 * i + 1] = -float(i + from) / 1e6f;
    }
    return f;
}

std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string TempPath(const char* name)
{
    const char* dir = std::getenv("TEMP");
    if (dir == nullptr)
        dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr ? dir : "/tmp") + "/" + name;
}

// Every field of the header, and the samples after it.
TEST(WavWriter, HeaderIsExtensibleIeeeFloatStereo)
{
    MemorySink sink;
    {
        WavWriter w(sink, 44100);
        ASSERT_TRUE(w.Ok());
        const std::vector<float> f = Frames(3);
        ASSERT_TRUE(w.Append(f.data(), 3));
        ASSERT_TRUE(w.Finish());
    }
    const std::vector<uint8_t>& b = sink.bytes;
    ASSERT_EQ(b.size(), WavWriter::HEADER_BYTES + 3 * 8u);
    EXPECT_EQ(Tag(b, 0), "RIFF");
    EXPECT_EQ(Get32(b, 4), b.size() - 8);
    EXPECT_EQ(Tag(b, 8), "WAVE");
    EXPECT_EQ(Tag(b, 12), "fmt ");
    EXPECT_EQ(Get32(b, 16), 40u);
    EXPECT_EQ(Get16(b, 20), 0xFFFEu);  // WAVE_FORMAT_EXTENSIBLE
    EXPECT_EQ(Get16(b, 22), 2u);
    EXPECT_EQ(Get32(b, 24), 44100u);
    EXPECT_EQ(Get32(b, 28), 44100u * 8);
    EXPECT_EQ(Get16(b, 32), 8u);
    EXPECT_EQ(Get16(b, 34), 32u);
    EXPECT_EQ(Get16(b, 36), 22u);
    EXPECT_EQ(Get16(b, 38), 32u);
    EXPECT_EQ(Get32(b, 40), 3u);  // front left | front right
    const uint8_t ieeeFloat[16] = {3, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    EXPECT_EQ(std::memcmp(&b[44], ieeeFloat, 16), 0);
    EXPECT_EQ(Tag(b, 60), "fact");
    EXPECT_EQ(Get32(b, 64), 4u);
    EXPECT_EQ(Get32(b, 68), 3u);
    EXPECT_EQ(Tag(b, 72), "data");
    EXPECT_EQ(Get32(b, 76), 24u);
    const std::vector<float> f = Frames(3);
    EXPECT_EQ(std::memcmp(&b[80], f.data(), 24), 0);
}

// The header follows the frames every RefreshFrames frames, not only at the end.
TEST(WavWriter, SizesFollowEveryQuarterSecond)
{
    MemorySink sink;
    WavWriter w(sink, 48000);
    ASSERT_EQ(w.RefreshFrames(), 12000u);
    const std::vector<float> f = Frames(11999);
    ASSERT_TRUE(w.Append(f.data(), 11999));
    EXPECT_EQ(Get32(sink.bytes, 76), 0u);  // still as written at the start
    const std::vector<float> one = Frames(1, 11999);
    ASSERT_TRUE(w.Append(one.data(), 1));
    EXPECT_EQ(Get32(sink.bytes, 76), 12000u * 8);
    EXPECT_EQ(Get32(sink.bytes, 68), 12000u);
    EXPECT_EQ(Get32(sink.bytes, 4), 72u + 12000 * 8);
    EXPECT_GE(sink.flushes, 2);
}

// What the system holds while the writer runs (what a killed program leaves) is a valid file up
// to the last refresh: the header's sizes never claim a byte the file lacks.
TEST(WavWriter, AFileReadMidWayHoldsEverythingToTheLastRefresh)
{
    const std::string path = TempPath("tavolin_wav_midway.wav");
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    {
        StdioWavSink sink(file);
        WavWriter w(sink, 8000);
        size_t written = 0;
        for (int block = 0; block < 13; ++block) {  // 13 blocks of 0.15 s
            const std::vector<float> f = Frames(1200, written);
            ASSERT_TRUE(w.Append(f.data(), 1200));
            written += 1200;
            const std::vector<uint8_t> b = ReadFile(path);
            ASSERT_GE(b.size(), WavWriter::HEADER_BYTES);
            const uint32_t data = Get32(b, 76);
            ASSERT_GE(b.size(), WavWriter::HEADER_BYTES + data) << block;
            ASSERT_EQ(Get32(b, 4), 72u + data);
            ASSERT_EQ(Get32(b, 68) * 8u, data);
            // At most one refresh interval behind.
            ASSERT_GE(uint64_t(data) / 8 + w.RefreshFrames(), written) << block;
            const std::vector<float> all = Frames(data / 8);
            if (data > 0) {
                ASSERT_EQ(std::memcmp(&b[80], all.data(), data), 0);
            }
        }
        ASSERT_TRUE(w.Finish());
    }
    std::fclose(file);
    const std::vector<uint8_t> b = ReadFile(path);
    EXPECT_EQ(Get32(b, 76), 13u * 1200 * 8);
    EXPECT_EQ(b.size(), 80u + 13 * 1200 * 8);
    std::remove(path.c_str());
}

// A full disk: reported with the system's reason, nothing thrown, no call after it writes.
TEST(WavWriter, AFullDiskIsReported)
{
    MemorySink sink;
    sink.failAfter = 80 + 1000 * 8 + 4;
    WavWriter w(sink, 48000);
    const std::vector<float> f = Frames(600);
    EXPECT_TRUE(w.Append(f.data(), 600));
    EXPECT_FALSE(w.Append(f.data(), 600));
    EXPECT_FALSE(w.Ok());
    EXPECT_NE(w.Error().find("No space left on device"), std::string::npos) << w.Error();
    const size_t size = sink.bytes.size();
    EXPECT_FALSE(w.Append(f.data(), 1));
    EXPECT_FALSE(w.Refresh());
    EXPECT_EQ(sink.bytes.size(), size);
    // The header still tells what did get written.
    EXPECT_EQ(Get32(sink.bytes, 76), 600u * 8);
}

#ifndef _WIN32
TEST(WavWriter, TheSystemsFullDeviceIsReported)
{
    std::FILE* file = std::fopen("/dev/full", "wb");
    if (file == nullptr)
        GTEST_SKIP() << "no /dev/full";
    {
        StdioWavSink sink(file);
        WavWriter w(sink, 48000);
        EXPECT_FALSE(w.Ok());
        EXPECT_NE(w.Error().find(std::strerror(ENOSPC)), std::string::npos) << w.Error();
        const float frame[2] = {0.5f, 0.5f};
        EXPECT_FALSE(w.Append(frame, 1));
    }
    std::fclose(file);
}
#endif

// A stream that cannot be written (opened for reading) fails at once with a reason.
TEST(WavWriter, AnUnwritableStreamIsReported)
{
    const std::string path = TempPath("tavolin_wav_readonly.wav");
    {
        std::ofstream(path) << "x";
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    {
        StdioWavSink sink(file);
        WavWriter w(sink, 48000);
        EXPECT_FALSE(w.Ok());
        EXPECT_EQ(w.Error().rfind("cannot write the WAV file: ", 0), 0u) << w.Error();
    }
    std::fclose(file);
    std::remove(path.c_str());
    StdioWavSink none(nullptr);
    WavWriter w2(none, 48000);
    EXPECT_FALSE(w2.Ok());
}

// Counts bytes without keeping them.
class CountingSink : public WavSink {
public:
    uint64_t size = 0;
    std::vector<uint8_t> header = std::vector<uint8_t>(80);
    std::string Append(const void* data, size_t n) override
    {
        if (size < 80)
            std::memcpy(header.data() + size, data, std::min<size_t>(n, size_t(80 - size)));
        size += n;
        return {};
    }
    std::string Overwrite(uint64_t offset, const void* data, size_t n) override
    {
        std::memcpy(header.data() + offset, data, n);
        return {};
    }
    std::string Flush() override { return {}; }
};

// The file stops short of 4 GiB with a reason, its header true to the frames in it.
TEST(WavWriter, StopsAtTheRiffSizeLimit)
{
    CountingSink sink;
    WavWriter w(sink, 48000);
    const std::vector<float> block(2 * (1u << 20), 0.25f);
    int calls = 0;
    while (w.Append(block.data(), 1u << 20) && calls < 1000)
        ++calls;
    EXPECT_EQ(calls, 511);
    EXPECT_NE(w.Error().find("4 GiB"), std::string::npos) << w.Error();
    EXPECT_LE(sink.size, uint64_t(UINT32_MAX) + 8);
    EXPECT_EQ(sink.size, 80 + w.Frames() * 8);
    EXPECT_EQ(Get32(sink.header, 4), sink.size - 8);
    EXPECT_EQ(Get32(sink.header, 76), w.Frames() * 8);
}

#ifndef _WIN32
// sox and numpy (Debian's) read the file as written: rate, channels, encoding and every sample.
// (sox warns "missing extended part of fmt chunk" on every extensible file, its own too.)
TEST(WavWriter, SoxAndNumpyReadIt)
{
    if (std::system("command -v sox >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "sox is not installed";
    const std::string path = TempPath("tavolin_wav_readers.wav");
    const std::string raw = path + ".f32";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    const std::vector<float> f = Frames(4800);
    {
        StdioWavSink sink(file);
        WavWriter w(sink, 48000);
        ASSERT_TRUE(w.Append(f.data(), 4800));
        ASSERT_TRUE(w.Finish());
    }
    std::fclose(file);
    const std::string info = "test \"$(soxi -r '" + path + "')\" = 48000 && test \"$(soxi -c '" + path + "')\" = 2 && test \"$(soxi -s '" + path + "')\" = 4800" + " && soxi -e '" + path + "' | grep -q 'Floating Point'";
    EXPECT_EQ(std::system(info.c_str()), 0) << info;
    ASSERT_EQ(std::system(("sox '" + path + "' -t f32 -e floating-point '" + raw + "'").c_str()), 0);
    // sox carries samples as 32-bit integers inside: equal to a few parts in 10^8.
    const std::vector<uint8_t> bytes = ReadFile(raw);
    ASSERT_EQ(bytes.size(), f.size() * 4);
    std::vector<float> samples(f.size());
    std::memcpy(samples.data(), bytes.data(), bytes.size());
    for (size_t i = 0; i < f.size(); ++i)
        ASSERT_NEAR(samples[i], f[i], 1e-7) << i;

    const std::string numpy =
        "/usr/bin/python3 -c \"import sys, numpy as np\n"
        "b = open(sys.argv[1], 'rb').read()\n"
        "i = 12\n"
        "while b[i:i+4] != b'data': i += 8 + int.from_bytes(b[i+4:i+8], 'little')\n"
        "n = int.from_bytes(b[i+4:i+8], 'little')\n"
        "x = np.frombuffer(b[i+8:i+8+n], dtype='<f4').reshape(-1, 2)\n"
        "assert x.shape == (4800, 2), x.shape\n"
        "assert abs(x[100, 0] - 0.4 * np.sin(1.0)) < 1e-6 and abs(x[100, 1] + 1e-4) < 1e-9, x[100]\n"
        "\" '" +
        path + "'";
    if (std::system("/usr/bin/python3 -c 'import numpy' 2>/dev/null") == 0) {
        EXPECT_EQ(std::system(numpy.c_str()), 0);
    }
    std::remove(path.c_str());
    std::remove(raw.c_str());
}
#endif

}  // namespace
