// The sound switches, and the sound thread against devices of our own making: one that takes
// frames on its own clock and keeps them, one that fails, one that is lost while playing.
#include "sound_options.h"
#include "module_host.h"
#include "module_texts.h"
#include "sound_player.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

using namespace vmod;

namespace {

constexpr double PI = 3.14159265358979323846;

// For rows with ok false the last three fields are fillers: the test checks only that an error
// text was given, then moves on.
struct OptionCase {
    std::vector<std::wstring> arguments;
    bool ok;
    bool audio;
    std::wstring record;
    uint32_t rate;
};

TEST(SoundOptions, ParsesTheSwitchesAndRefusesMistakes)
{
    // Both spellings, "--rate 8000" and "--rate=8000", are covered. 8000 and 192000 are accepted
    // and 7999 and 192001 refused, so the limits are inclusive. 4294967296 is 2 to the 32nd, which
    // would wrap to 0 in a uint32_t, so the range has to be checked before narrowing.
    const OptionCase cases[] = {
        {{}, true, true, L"", 48000},
        {{L"--audio", L"off"}, true, false, L"", 48000},
        {{L"--audio=on"}, true, true, L"", 48000},
        {{L"--record", L"C:\\録音\\a.wav", L"--rate", L"8000"}, true, true, L"C:\\録音\\a.wav", 8000},
        {{L"--rate=192000", L"--record=x.wav", L"--audio", L"off"}, true, false, L"x.wav", 192000},
        {{L"--rate", L"7999"}, false, false, L"", 0},
        {{L"--rate", L"192001"}, false, false, L"", 0},
        {{L"--rate", L"48k"}, false, false, L"", 0},
        {{L"--rate", L"-48000"}, false, false, L"", 0},
        {{L"--rate", L"4294967296"}, false, false, L"", 0},
        {{L"--audio", L"maybe"}, false, false, L"", 0},
        {{L"--audio"}, false, false, L"", 0},
        {{L"--record"}, false, false, L"", 0},
        {{L"--record="}, false, false, L"", 0},
        {{L"--volume", L"3"}, false, false, L"", 0},
        {{L"record.wav"}, false, false, L"", 0},
    };
    for (const OptionCase& c : cases) {
        AppOptions options;
        options.audio = !c.audio;  // must be overwritten on success
        std::wstring error;
        const bool ok = ParseOptions(c.arguments, &options, &error);
        std::wstring line;
        for (const std::wstring& a : c.arguments)
            line += a + L" ";
        SCOPED_TRACE(std::string(line.begin(), line.end()));
        ASSERT_EQ(ok, c.ok);
        if (!ok) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(options.audio, c.audio);
        EXPECT_EQ(options.recordPath, c.record);
        EXPECT_EQ(options.recordRate, c.rate);
    }
}

// Each mistake in the words of the program's string table, the switch or value it names filled in.
TEST(SoundOptions, MistakesAreToldInTheProgramsWords)
{
    // The value "100%1" holds a percent sign and a digit, the form of a FormatMessage insert. It
    // has to come out in the message as typed.
    const struct {
        std::vector<std::wstring> arguments;
        std::wstring error;
    } cases[] = {
        {{L"--volume", L"3"}, ModuleText(IDS_UNKNOWN_ARGUMENT, {L"--volume"})},
        {{L"--rate=48000", L"x.wav"}, ModuleText(IDS_UNKNOWN_ARGUMENT, {L"x.wav"})},
        {{L"--audio"}, ModuleText(IDS_NO_VALUE, {L"--audio"})},
        {{L"--audio=maybe"}, ModuleText(IDS_AUDIO_VALUE, {L"maybe"})},
        {{L"--record="}, ModuleText(IDS_RECORD_VALUE)},
        {{L"--rate", L"100%1"}, ModuleText(IDS_RATE_VALUE, {L"8000", L"192000", L"100%1"})},
    };
    for (const auto& c : cases) {
        AppOptions options;
        std::wstring error;
        ASSERT_FALSE(ParseOptions(c.arguments, &options, &error));
        EXPECT_EQ(error, c.error);
    }
    const std::wstring usage = OptionsUsage();
    EXPECT_EQ(usage, ModuleText(IDS_USAGE, {L"8000", L"192000", L"48000"}));
}

double Seconds()
{
    // The counter's frequency is fixed while the system runs, so it is asked for once. A static
    // local is initialized once even if two threads arrive together, and both the test and the
    // sound thread may call this.
    static const LARGE_INTEGER frequency = [] { LARGE_INTEGER f; QueryPerformanceFrequency(&f); return f; }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return double(now.QuadPart) / double(frequency.QuadPart);
}

// A device that plays at its rate on the performance counter's clock: a 30 ms buffer, a wake-up
// every 10 ms, and everything handed to it kept. Lost after loseAfter frames, if set.
class FakeDevice : public AudioDevice {
public:
    // Lives in the test, not in the device, so the frames can still be read after the player has
    // dropped the device, and they gather over several devices. The lock guards frames, which the
    // sound thread appends to.
    struct Shared {
        std::mutex lock;
        std::vector<float> frames;
        std::atomic<int> opened{0};
        std::atomic<bool> failing{false};
        // Compared with one device's own written_, so a reopened device starts from zero and is
        // lost again after as many frames. Zero means it is never lost.
        uint64_t loseAfter = 0;
    };

    explicit FakeDevice(Shared& shared) : shared_(shared), start_(Seconds())
    {
        // Auto-reset and signalled from the start: the first wait returns at once and the empty
        // buffer is filled without a 10 ms delay.
        wake_ = CreateEventW(nullptr, FALSE, TRUE, nullptr);
        timer_ = std::thread([this] {
            while (!quit_) {
                Sleep(10);
                SetEvent(wake_);
            }
        });
    }
    ~FakeDevice() override
    {
        // The order matters: the thread must have ended before the event is closed, or it would
        // signal a closed handle. The join takes at most about one 10 ms sleep.
        quit_ = true;
        timer_.join();
        CloseHandle(wake_);
    }
    HANDLE WakeEvent() const override { return wake_; }
    uint32_t Rate() const override { return 48000; }
    HRESULT Writable(uint32_t* frames) override
    {
        if (shared_.loseAfter != 0 && written_ >= shared_.loseAfter)
            return HRESULT(0x88890004);  // AUDCLNT_E_DEVICE_INVALIDATED
        const uint64_t played = uint64_t((Seconds() - start_) * 48000.0);
        // Played runs with time, whether or not frames came. With 1440 written at the start, 480
        // are played after 10 ms, 960 are queued and 480 can be written. If the writer falls
        // behind, queued is 0 instead of wrapping below zero.
        const uint64_t queued = written_ > played ? written_ - played : 0;
        *frames = queued >= BUFFER ? 0 : uint32_t(BUFFER - queued);
        return S_OK;
    }
    HRESULT Write(const float* stereo, uint32_t frames) override
    {
        std::lock_guard<std::mutex> guard(shared_.lock);
        // Frames are interleaved left and right, so each one is two floats.
        shared_.frames.insert(shared_.frames.end(), stereo, stereo + 2 * frames);
        written_ += frames;
        return S_OK;
    }
    std::wstring Describe() const override { return L"fake 48,000 Hz"; }

private:
    // 30 ms at 48,000 frames a second.
    static constexpr uint64_t BUFFER = 1440;
    Shared& shared_;
    double start_;
    uint64_t written_ = 0;
    HANDLE wake_;
    std::atomic<bool> quit_{false};
    std::thread timer_;
};

// A module with channel 0 playing a sine of `count` timer periods at 25 MHz per sample.
struct PlayingHost {
    // Runs on real elapsed time, so the tests using it have to sleep while sound is made.
    ModuleHost host{ElapsedTicks};
    DeviceHandle h = 0;

    explicit PlayingHost(int count)
    {
        // Opened as connection 1, the same id that Call passes; the host ties a handle to its
        // connection.
        h = host.Handle(MakeOpen(), 1).handle;
        uint8_t table[100];
        // Spans the whole byte range: 128 at i = 0, 255 at i = 25 and 0 at i = 75.
        for (int i = 0; i < 100; ++i)
            table[i] = uint8_t(std::lround(127.5 + 127.5 * std::sin(2 * PI * i / 100.0)));
        Call(LinkKind::DASetCycle, [&](LinkRequest& r) { r.countMinusOne = uint32_t(count - 1); });
        Call(LinkKind::PortBWrite, [&](LinkRequest& r) {
            r.address = SampleBufferAddress(0);
            r.length = 100;
            r.width = 1;
            r.hasData = 1;
            std::memcpy(r.data, table, 100);
        });
        Call(LinkKind::DASetParm, [&](LinkRequest& r) { r.address = SampleBufferAddress(0); r.length = 100; r.step = 1; });
        Call(LinkKind::DAStart, [&](LinkRequest& r) { r.mask = 1; });
    }
    static LinkRequest MakeOpen() { return MakeRequest(LinkKind::Open, 1); }
    template <class Fill>
    void Call(LinkKind kind, Fill fill)
    {
        LinkRequest r = MakeRequest(kind, 2);
        r.handle = h;
        fill(r);
        // A failed step leaves only this function, so the constructor goes on to its next step
        // while the test is marked as failed.
        ASSERT_EQ(host.Handle(r, 1).status, STATUS_OK) << int(kind);
    }
};

// Where a sine's phase, fitted over blocks of 480 frames, jumps by more than 3 degrees.
int PhaseJumps(const std::vector<float>& stereo, size_t from, double hz)
{
    // A block is 10 ms. The starting point is counted in frames, not floats, so 48000 skips the
    // first second.
    const size_t block = 480;
    const size_t frames = stereo.size() / 2;
    double previous = 0.0;
    int jumps = 0;
    bool first = true;
    for (size_t at = from; at + block <= frames; at += block) {
        double re = 0.0, im = 0.0;
        for (size_t n = 0; n < block; ++n) {
            // A Hann window: the weights fall to zero at the block's ends, so a block holding a
            // broken number of periods, about 10.7 at 1073 Hz, still gives a steady angle.
            const double w = 0.5 - 0.5 * std::cos(2 * PI * double(n) / double(block));
            // The phase counts from the start of the stream, not of the block, so an unbroken sine
            // at exactly hz gives the same angle in every block.
            const double phase = 2 * PI * hz * double(at + n) / 48000.0;
            re += w * stereo[2 * (at + n)] * std::cos(phase);
            im -= w * stereo[2 * (at + n)] * std::sin(phase);
        }
        const double angle = std::atan2(im, re);
        if (!first) {
            // Takes the difference the short way round: from 179 to -179 degrees is a step of 2,
            // not 358. At 1073 Hz one dropped frame shifts the phase by about 8 degrees, well over
            // the limit of 3.
            double d = std::remainder(angle - previous, 2 * PI);
            jumps += std::fabs(d) > 3.0 * PI / 180.0;
        }
        previous = angle;
        first = false;
    }
    return jumps;
}

TEST(SoundPlayer, FeedsTheDeviceAStreamWithoutGapsAtTheModulesFrequency)
{
    PlayingHost module(233);  // 25 MHz / 233 / 100 = 1,072.96 Hz
    FakeDevice::Shared shared;
    AppOptions options;
    // Declared after the module and the shared store, so it is destroyed before them; its factory
    // holds a reference to shared.
    SoundPlayer player(module.host, options, [&](std::wstring*) {
        ++shared.opened;
        return std::make_unique<FakeDevice>(shared);
    });
    player.Start();
    Sleep(2500);
    const SoundStatus status = player.Status();
    player.Stop();
    EXPECT_EQ(status.sound, ModuleText(IDS_SOUND_LINE, {L"fake 48,000 Hz"}));
    EXPECT_NEAR(status.measuredHz[0], 25e6 / 233 / 100, 0.01);
    std::lock_guard<std::mutex> guard(shared.lock);
    const size_t frames = shared.frames.size() / 2;
    // The slack covers start-up time and the up to 30 ms written ahead of what has been played.
    EXPECT_NEAR(double(frames) / 48000.0, 2.5, 0.2);
    // The device's clock is the module's here: after the lag settles (0.5 s), no phase moves.
    EXPECT_EQ(PhaseJumps(shared.frames, 48000, 25e6 / 233 / 100), 0);
}

TEST(SoundPlayer, MuteSilencesTheDeviceNotTheCounters)
{
    PlayingHost module(250);
    FakeDevice::Shared shared;
    SoundPlayer player(module.host, AppOptions{}, [&](std::wstring*) { return std::make_unique<FakeDevice>(shared); });
    // Set before Start, because every sample is checked, the very first included.
    player.SetMuted(true);
    player.Start();
    Sleep(2800);  // a second gate: the first one holds the coupling's settling
    player.Stop();
    EXPECT_NEAR(player.Status().measuredHz[0], 1000.0, 0.01);
    std::lock_guard<std::mutex> guard(shared.lock);
    // At least half a second of stereo must have arrived, or the loop below would pass on an empty
    // list.
    ASSERT_GT(shared.frames.size(), 48000u);
    for (float sample : shared.frames)
        ASSERT_EQ(sample, 0.0f);
}

TEST(SoundPlayer, NoDeviceIsToldAndALaterOneTaken)
{
    PlayingHost module(250);
    FakeDevice::Shared shared;
    // Atomic because the player calls the factory from its own thread while the test changes and
    // reads these.
    std::atomic<bool> available{false};
    std::atomic<int> tries{0};
    SoundPlayer player(module.host, AppOptions{}, [&](std::wstring* why) -> std::unique_ptr<AudioDevice> {
        ++tries;
        if (!available) {
            *why = L"音声なし: テスト";
            return nullptr;
        }
        return std::make_unique<FakeDevice>(shared);
    });
    player.Start();
    // Long enough for the first try to fail and be reported, yet shorter than the pause before the
    // next one; otherwise the count of tries below would be above 2.
    Sleep(300);
    EXPECT_EQ(player.Status().sound, L"音声なし: テスト");
    available = true;
    // Polls for up to 6 seconds and leaves as soon as the device is taken, so the test need not
    // know the exact pause.
    for (int i = 0; i < 60 && player.Status().sound != ModuleText(IDS_SOUND_LINE, {L"fake 48,000 Hz"}); ++i)
        Sleep(100);
    EXPECT_EQ(player.Status().sound, ModuleText(IDS_SOUND_LINE, {L"fake 48,000 Hz"}));
    player.Stop();
    EXPECT_EQ(tries.load(), 2) << "tried again after a while, not in a loop";
}

TEST(SoundPlayer, ALostDeviceIsToldAndTheModuleGoesOn)
{
    PlayingHost module(250);
    FakeDevice::Shared shared;
    // 0.2 seconds of sound, so the loss falls well inside the one-second sleep.
    shared.loseAfter = 9600;
    SoundPlayer player(module.host, AppOptions{}, [&](std::wstring*) {
        ++shared.opened;
        return std::make_unique<FakeDevice>(shared);
    });
    player.Start();
    Sleep(1000);
    const std::wstring told = player.Status().sound;
    // Searches instead of comparing, so the line may say more than the loss itself.
    EXPECT_NE(told.find(ModuleText(IDS_SOUND_LOST)), std::wstring::npos);
    // The module answers at once while the thread waits to try again.
    const LinkRequest query = MakeRequest(LinkKind::QueryState, 9);
    EXPECT_EQ(module.host.Handle(query, 1).status, STATUS_OK);
    // The second device opens one pause after the first is lost, and is itself lost 0.2 seconds
    // later. The next open is a further full pause away, so the count is still 2 when the player
    // stops.
    Sleep(SoundPlayer::RETRY_MS + 500);
    player.Stop();
    EXPECT_EQ(shared.opened.load(), 2);
}

}  // namespace
