#include "sound_player.h"
#include "system_text.h"
#include "texts.h"

#include "frequency_counter.h"
#include "lag_easing.h"
#include "sound_renderer.h"
#include "wav_writer.h"

#include <objbase.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace vmod {

namespace {

// Where the device stream's newest frame sits behind the module's "now" when it is rendered: at
// least the renderer's look-ahead plus LAG_LOW, eased back towards LAG_TARGET when it leaves
// LAG_LOW..LAG_HIGH, set anew beyond LAG_RESET once the device ran dry, or beyond LAG_GIVE_UP.
constexpr Ticks LAG_LOW = TICKS_PER_SECOND / 2000;       // 0.5 ms
constexpr Ticks LAG_TARGET = TICKS_PER_SECOND / 500;     // 2 ms
constexpr Ticks LAG_HIGH = TICKS_PER_SECOND / 100;       // 10 ms
constexpr Ticks LAG_RESET = TICKS_PER_SECOND * 6 / 100;  // 60 ms
constexpr Ticks LAG_GIVE_UP = TICKS_PER_SECOND / 10;     // 100 ms
// The lag is judged by its smallest value over this long: wake-ups come late, never early. In
// the first SETTLE_WINDOWS after the device opens the lag is set at once (a device takes its own
// rhythm only once it plays), and again after the stream was set anew; later windows only ease it.
constexpr Ticks LAG_WINDOW = TICKS_PER_SECOND / 2;
constexpr int SETTLE_WINDOWS = 4;
// Easing moves the stream's module time by at most one tick (40 ns) per EASE_SLICES_PER_S-th
// of a second rendered (80 ppm), steps so small that a 10 kHz tone's phase moves by 0.15 degrees;
// its pace goes from rest to full and back over EASE_RAMP_SLICES (a quarter of a second): begun
// or ended at once, the pitch's step showed as lines 12 Hz beside a 7 kHz tone, 59 dB down.
constexpr uint32_t EASE_SLICES_PER_S = 2000;
constexpr uint32_t EASE_RAMP_SLICES = EASE_SLICES_PER_S / 4;
// How often the module clock's thread renders for the counters and the recording: more often
// than the window shows the counters and the file is brought up to date (every 250 ms).
constexpr DWORD PACE_MS = 100;
// At most this much is rendered under one hold of the host's lock, which the link waits for.
constexpr uint64_t MAX_BLOCK_MS = 25;
constexpr ULONGLONG STATUS_EVERY_MS = 250;
// Frames no louder than this (-100 dBFS) are silence: the device may rest after them.
constexpr float SILENT_LEVEL = 1e-5f;
// The paced stream catches up on at most this much; the module keeps 30 s of history.
constexpr uint64_t PACED_BEHIND_MAX_S = 10;

std::wstring SystemText(DWORD code)
{
    std::wstring text = SystemErrorText(code);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' || text.back() == L'.'))
        text.pop_back();
    if (text.empty())
        text = FormatText(IDS_ERROR_CODE, {std::to_wstring(code)});
    return text;
}

// The WAV file's bytes through a Win32 file handle, so that wide paths work and the error that
// stopped the writing is known.
class FileSink : public WavSink {
public:
    explicit FileSink(HANDLE file) : file_(file) {}
    ~FileSink() override
    {
        if (file_ != INVALID_HANDLE_VALUE)
            CloseHandle(file_);
    }
    std::string Append(const void* data, size_t size) override
    {
        LARGE_INTEGER end;
        end.QuadPart = LONGLONG(end_);
        if (!SetFilePointerEx(file_, end, nullptr, FILE_BEGIN))
            return Failed();
        std::string result = WriteAll(data, size);
        if (result.empty())
            end_ += size;
        return result;
    }
    std::string Overwrite(uint64_t offset, const void* data, size_t size) override
    {
        LARGE_INTEGER at;
        at.QuadPart = LONGLONG(offset);
        if (!SetFilePointerEx(file_, at, nullptr, FILE_BEGIN))
            return Failed();
        return WriteAll(data, size);
    }
    std::string Flush() override { return FlushFileBuffers(file_) ? std::string() : Failed(); }
    DWORD LastError() const { return error_; }

private:
    std::string WriteAll(const void* data, size_t size)
    {
        const char* bytes = static_cast<const char*>(data);
        while (size > 0) {
            const DWORD chunk = DWORD(std::min<size_t>(size, 1u << 20));
            DWORD written = 0;
            if (!WriteFile(file_, bytes, chunk, &written, nullptr))
                return Failed();
            if (written == 0) {
                error_ = ERROR_DISK_FULL;
                return "nothing written";
            }
            bytes += written;
            size -= written;
        }
        return std::string();
    }
    std::string Failed()
    {
        error_ = GetLastError();
        return "system error " + std::to_string(error_);
    }

    HANDLE file_;
    uint64_t end_ = 0;
    DWORD error_ = 0;
};

}  // namespace

// One rendered stream and where its frames go.
struct SoundPlayer::Stream {
    explicit Stream(int32_t rate, Ticks origin) : renderer(rate, origin) {}
    SoundRenderer renderer;
    std::vector<float> frames;  // the block just rendered, interleaved stereo
    Ticks minLag = TIME_LIMIT;  // smallest lag seen in the current window
    Ticks windowStart = 0;
    LagEasing ease{EASE_RAMP_SLICES};
    int windows = 0;  // windows judged since the device opened or the stream was set anew
};

// The WAV file and what the window says of it.
class SoundPlayer::Recording {
public:
    Recording(const std::wstring& path, int32_t rate) : path_(path), rate_(rate)
    {
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            error_ = FormatText(IDS_RECORD_CANNOT, {path, SystemText(GetLastError())});
            return;
        }
        sink_ = std::make_unique<FileSink>(file);
        writer_ = std::make_unique<WavWriter>(*sink_, rate);
        Check();
    }
    ~Recording() { Finish(); }

    void Append(const float* frames, size_t count)
    {
        if (writer_ && error_.empty()) {
            writer_->Append(frames, count);
            Check();
        }
    }
    void Finish()
    {
        if (writer_) {
            if (error_.empty())
                writer_->Finish();
            Check();
            writer_.reset();
        }
        sink_.reset();
    }
    std::wstring Line() const
    {
        if (!error_.empty())
            return error_;
        const uint64_t frames = writer_ ? writer_->Frames() : 0;
        wchar_t seconds[32];
        swprintf(seconds, 32, L"%.1f", double(frames) / double(rate_));
        return FormatText(IDS_RECORDING, {path_, seconds, Grouped(uint64_t(rate_))});
    }
    bool Failed() const { return !error_.empty(); }

private:
    void Check()
    {
        if (!error_.empty() || !writer_ || writer_->Ok())
            return;
        const DWORD code = sink_ ? sink_->LastError() : 0;
        const double seconds = double(writer_->Frames()) / double(rate_);
        wchar_t kept[32];
        swprintf(kept, 32, L"%.1f", seconds);
        std::wstring reason;
        if (code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL)
            reason = LoadText(IDS_DISK_FULL);
        else if (code != 0)
            reason = SystemText(code);
        else
            reason = std::wstring(writer_->Error().begin(), writer_->Error().end());
        error_ = FormatText(IDS_RECORD_STOPPED, {reason, path_, kept});
    }

    std::wstring path_;
    int32_t rate_;
    std::unique_ptr<FileSink> sink_;
    std::unique_ptr<WavWriter> writer_;
    std::wstring error_;
};

SoundPlayer::SoundPlayer(ModuleHost& host, const AppOptions& options, DeviceOpener opener, DeviceWatcher watcher)
    : host_(host), options_(options), opener_(std::move(opener)), watcher_(std::move(watcher))
{
    status_.sound = LoadText(options_.audio ? IDS_SOUND_SEARCHING : IDS_SOUND_OFF);
    deviceWake_.Reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    pacedWake_.Reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    host_.OnChange([this] {
        deviceAsleep_.Wake();
        pacedAsleep_.Wake();
    });
}

SoundPlayer::~SoundPlayer()
{
    Stop();
}

void SoundPlayer::Start()
{
    if (pacedThread_.joinable())
        return;
    quit_.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    deviceChanged_.Reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!options_.recordPath.empty()) {
        recording_ = std::make_unique<Recording>(options_.recordPath, int32_t(options_.recordRate));
        Publish([&](SoundStatus& s) { s.recording = recording_->Line(); });
    }
    if (options_.audio)
        thread_ = std::thread([this] { Run(); });
    pacedThread_ = std::thread([this] { RunPaced(); });
}

void SoundPlayer::Stop()
{
    if (!pacedThread_.joinable())
        return;
    SetEvent(quit_.Get());
    if (thread_.joinable())
        thread_.join();
    pacedThread_.join();
    if (recording_) {
        recording_->Finish();
        Publish([&](SoundStatus& s) { s.recording = recording_->Line(); });
    }
}

void SoundPlayer::SetMuted(bool muted)
{
    std::lock_guard<SlimLock> guard(statusLock_);
    muted_ = muted;
}

bool SoundPlayer::Muted() const
{
    std::lock_guard<SlimLock> guard(statusLock_);
    return muted_;
}

SoundStatus SoundPlayer::Status() const
{
    std::lock_guard<SlimLock> guard(statusLock_);
    return status_;
}

uint64_t SoundPlayer::StatusRevision() const
{
    std::lock_guard<SlimLock> guard(statusLock_);
    return statusRevision_;
}

void SoundPlayer::Publish(const std::function<void(SoundStatus&)>& change)
{
    bool changed = false;
    {
        std::lock_guard<SlimLock> guard(statusLock_);
        SoundStatus next = status_;
        change(next);
        if (next.sound != status_.sound || next.recording != status_.recording || next.measuredHz != status_.measuredHz) {
            status_ = std::move(next);
            ++statusRevision_;
            changed = true;
        }
    }
    if (changed)
        for (const std::function<void()>& wake : statusWakes_)
            wake();
}

bool SoundPlayer::Stopped(uint64_t* revision)
{
    bool running = false;
    host_.Inspect([&](const ModuleCore& core, Ticks now) {
        for (int32_t channel = 0; channel < CHANNEL_COUNT; ++channel)
            running = running || core.View(channel, now).running;
        *revision = core.Revision();
    });
    return !running;
}

bool SoundPlayer::MaySleep(WakeFlag& flag, uint64_t revision)
{
    flag.Sleeping();
    if (host_.Revision() == revision)
        return true;
    flag.Awake();
    return false;
}

// The device's thread: it only looks after the device and renders for it.
void SoundPlayer::Run()
{
    // The device waits for no one: this thread goes before the window and the servers.
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    {
        const std::shared_ptr<void> watch = watcher_(deviceChanged_.Get());
        OpenDevice();
        for (;;) {
            HANDLE waits[4] = {quit_.Get(), deviceChanged_.Get(), deviceWake_.Get(), nullptr};
            DWORD count = 3;
            DWORD timeout = INFINITE;
            if (device_) {
                waits[count++] = device_->WakeEvent();
                timeout = 200;
            } else if (!deviceResting_) {
                const ULONGLONG tick = GetTickCount64();
                timeout = retryAt_ > tick ? DWORD(retryAt_ - tick) : 0;
            }
            const DWORD woke = WaitForMultipleObjects(count, waits, FALSE, timeout);
            if (woke == WAIT_OBJECT_0)
                break;
            if (deviceResting_) {
                // The module changed, or the devices did: take the default device again.
                deviceResting_ = false;
                deviceAsleep_.Awake();
                OpenDevice();
            } else if (woke == WAIT_OBJECT_0 + 1) {
                // A new default device, or one appeared: take it (again) now.
                retryMs_ = RETRY_MS;
                device_.reset();
                deviceStream_.reset();
                OpenDevice();
            } else if (!device_ && GetTickCount64() >= retryAt_) {
                OpenDevice();
            }
            if (device_) {
                FeedDevice();
                RestDeviceWhenSilent();
            }
        }
        device_.reset();
        deviceStream_.reset();
    }
    if (SUCCEEDED(com))
        CoUninitialize();
}

// The module clock's thread: the stream for the counters and the recording, and the file's
// writing, which may wait on the disk.
void SoundPlayer::RunPaced()
{
    Ticks start = 0;
    host_.Inspect([&](const ModuleCore&, Ticks now) { start = now; });
    pacedStream_ = std::make_unique<Stream>(int32_t(options_.recordRate), start);
    std::array<FrequencyCounter, CHANNEL_COUNT> counters{FrequencyCounter(int32_t(options_.recordRate)),
                                                         FrequencyCounter(int32_t(options_.recordRate))};
    ULONGLONG statusAt = 0;
    bool asleep = false;
    for (;;) {
        HANDLE waits[2] = {quit_.Get(), pacedWake_.Get()};
        if (WaitForMultipleObjects(2, waits, FALSE, asleep ? INFINITE : PACE_MS) == WAIT_OBJECT_0)
            break;
        if (asleep) {
            // Nothing was recorded and the outputs had settled: go on from now.
            asleep = false;
            pacedAsleep_.Awake();
            host_.Inspect([&](const ModuleCore&, Ticks now) {
                pacedStream_->renderer.Anchor(now - pacedStream_->renderer.Lookahead());
            });
        }
        Pace();
        for (int32_t channel = 0; channel < CHANNEL_COUNT; ++channel)
            counters[size_t(channel)].Push(pacedStream_->frames.data() + channel, pacedStream_->frames.size() / 2, 2);
        if (recording_)
            recording_->Append(pacedStream_->frames.data(), pacedStream_->frames.size() / 2);
        const ULONGLONG tick = GetTickCount64();
        bool counting = false;
        if (tick >= statusAt) {
            statusAt = tick + STATUS_EVERY_MS;
            Publish([&](SoundStatus& s) {
                for (int32_t channel = 0; channel < CHANNEL_COUNT; ++channel) {
                    const std::optional<double> hz = counters[size_t(channel)].Reading();
                    s.measuredHz[size_t(channel)] = hz ? *hz : 0.0;
                }
                if (recording_)
                    s.recording = recording_->Line();
            });
        }
        // Asleep only once the window was told that the counters read none.
        for (const double hz : Status().measuredHz)
            counting = counting || hz != 0.0;
        for (const FrequencyCounter& counter : counters)
            counting = counting || counter.Reading().has_value();
        uint64_t revision = 0;
        if (!recording_ && !counting && Stopped(&revision))
            asleep = MaySleep(pacedAsleep_, revision);
    }
    // What came since the last wake-up still goes into the file.
    Pace();
    if (recording_)
        recording_->Append(pacedStream_->frames.data(), pacedStream_->frames.size() / 2);
}

void SoundPlayer::OpenDevice()
{
    std::wstring why;
    device_ = opener_(&why);
    if (!device_) {
        LoseDevice(why);
        return;
    }
    deviceStream_.reset();
    retryMs_ = RETRY_MS;
    const std::wstring line = FormatText(IDS_SOUND_LINE, {device_->Describe()});
    Publish([&](SoundStatus& s) { s.sound = line; });
}

void SoundPlayer::LoseDevice(const std::wstring& why)
{
    device_.reset();
    deviceStream_.reset();
    retryAt_ = GetTickCount64() + retryMs_;
    retryMs_ = std::min(retryMs_ * 2, RETRY_MAX_MS);
    Publish([&](SoundStatus& s) { s.sound = why; });
}

// Renders what the device can take, as far as the module's time allows, and hands it over.
void SoundPlayer::FeedDevice()
{
    uint32_t writable = 0;
    HRESULT hr = device_->Writable(&writable);
    if (FAILED(hr)) {
        LoseDevice(LoadText(IDS_SOUND_LOST));
        return;
    }
    const uint32_t grain = device_->Granularity();
    if (writable < grain)
        return;
    const int32_t rate = int32_t(device_->Rate());
    const bool muted = Muted();
    uint32_t frames = 0;
    host_.Inspect([&](const ModuleCore& core, Ticks now) {
        const Ticks span = Ticks(uint64_t(writable) * uint64_t(TICKS_PER_SECOND) / uint64_t(rate));
        if (!deviceStream_) {
            // The first block ends LAG_TARGET behind what can be rendered.
            deviceStream_ = std::make_unique<Stream>(rate, 0);
            SoundRenderer& r = deviceStream_->renderer;
            r.Anchor(now - r.Lookahead() - span - LAG_TARGET);
            deviceStream_->windowStart = now;
            frames = writable / grain * grain;  // the first block alone does not count
            deviceStream_->frames.resize(size_t(frames) * 2);
            r.Render(core, deviceStream_->frames.data(), frames);
            return;
        }
        Stream& s = *deviceStream_;
        SoundRenderer& r = s.renderer;
        // How far behind the renderable the stream would end, were all the room filled.
        Ticks lag = now - r.Lookahead() - (r.NextFrameTime() + span);
        // Beyond LAG_RESET, go on LAG_TARGET behind only where the device ran dry (it took all it
        // was given: its sound broke anyway), or beyond LAG_GIVE_UP. A thread or device held up
        // while the device still held frames lost nothing, and a new anchor would skip audio:
        // the stream goes on unbroken and the lag is eased back.
        const uint32_t holds = device_->BufferFrames();
        const bool ranDry = holds == 0 || writable >= holds;
        if ((lag > LAG_RESET && ranDry) || lag > LAG_GIVE_UP) {
            r.Anchor(now - r.Lookahead() - span - LAG_TARGET);
            s.minLag = TIME_LIMIT;
            s.windowStart = now;
            s.ease.Stop();
            s.windows = 0;
            lag = LAG_TARGET;
        }
        s.minLag = std::min(s.minLag, lag);
        if (now - s.windowStart >= LAG_WINDOW) {
            if (s.minLag < LAG_LOW || s.minLag > LAG_HIGH) {
                if (s.windows < SETTLE_WINDOWS)
                    r.Anchor(r.NextFrameTime() + (s.minLag - LAG_TARGET));
                else
                    s.ease.Aim(s.minLag - LAG_TARGET);
            }
            ++s.windows;
            s.minLag = TIME_LIMIT;
            s.windowStart = now;
        }
        // Never past what the module has decided: the device then gets the rest next time.
        frames = uint32_t(std::min<uint64_t>(writable, r.FramesReady(now))) / grain * grain;
        s.frames.resize(size_t(frames) * 2);
        const uint32_t slice = s.ease.Moving() ? std::max<uint32_t>(1, uint32_t(rate) / EASE_SLICES_PER_S) : std::max<uint32_t>(frames, 1);
        for (uint32_t done = 0; done < frames; done += slice) {
            const Ticks step = s.ease.Step();
            if (step != 0)
                r.Anchor(r.NextFrameTime() + step);
            r.Render(core, s.frames.data() + size_t(done) * 2, std::min(slice, frames - done));
        }
    });
    if (frames == 0)
        return;
    if (muted)
        std::fill(deviceStream_->frames.begin(), deviceStream_->frames.end(), 0.0f);
    hr = device_->Write(deviceStream_->frames.data(), frames);
    if (FAILED(hr))
        LoseDevice(LoadText(IDS_SOUND_LOST));
}

// Lets the device go once both channels are stopped and what it was last given is silence (a
// stopped channel's held level has then died away through the coupling): a stream kept open
// wakes the program, and under Wine its driver, even when stopped. The next change of the module
// takes the default device again; the window's line stays as it was.
void SoundPlayer::RestDeviceWhenSilent()
{
    if (!deviceStream_ || deviceStream_->frames.empty())
        return;
    for (const float frame : deviceStream_->frames)
        if (std::fabs(frame) > SILENT_LEVEL)
            return;
    uint64_t revision = 0;
    if (!Stopped(&revision) || !MaySleep(deviceAsleep_, revision))
        return;
    device_.reset();
    deviceStream_.reset();
    deviceResting_ = true;
}

// Renders the frames of the paced stream whose time has come, in blocks of at most MAX_BLOCK_MS,
// each under its own hold of the host's lock.
void SoundPlayer::Pace()
{
    Stream& s = *pacedStream_;
    s.frames.clear();
    const uint64_t most = uint64_t(s.renderer.Rate()) * MAX_BLOCK_MS / 1000;
    for (bool more = true; more;) {
        host_.Inspect([&](const ModuleCore& core, Ticks now) {
            uint64_t ready = s.renderer.FramesReady(now);
            if (ready > uint64_t(s.renderer.Rate()) * PACED_BEHIND_MAX_S) {
                // Held up for longer than the module keeps its history: go on from now.
                s.renderer.Anchor(now - s.renderer.Lookahead());
                ready = 0;
            }
            const size_t frames = size_t(std::min(ready, most));
            const size_t at = s.frames.size();
            s.frames.resize(at + frames * 2);
            if (frames > 0)
                s.renderer.Render(core, s.frames.data() + at, frames);
            more = ready > most;
        });
    }
}

}  // namespace vmod
