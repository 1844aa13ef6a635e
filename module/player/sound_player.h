// The module's two outputs as sound: the band-limited stereo stream (channel 0 left, channel 1
// right) rendered from the host's core for the default output device, for the recording and for
// the frequency counters, on two threads.
//
// The device comes from the opener and the watcher given; VirtualModule.exe gives those of its
// speaker (speaker_process.h), a second process that holds the device, so that the audio
// driver's own threads do not share a process with the work clients bring.
//
// Two streams are rendered. The device's, at the device's rate, is paced by the device's clock:
// each wake-up renders what the device can take, the newest frame a little behind the module's
// "now", so a change made through Ortelix.dll is in the next block the device gets. Its frames
// follow one another at exactly the device's rate of module time; the module time it starts from
// is only eased (at most 80 ppm, in steps of 40 ns) to keep the lag in its window, and set anew only after the
// device ran dry or was reopened, or when 100 ms behind. The other, at the recording's rate, is paced by the module's
// own clock: every wake-up renders the frames whose time has come; it feeds the counters and the
// WAV file, with or without a device. Each has its own thread, so the device's never waits for
// the disk.
//
// The threads take the host's lock only while they render (ModuleHost::Inspect) and never wait
// on the pipe or mailbox servers. Device trouble never reaches the module: a device that fails is
// let go and the default one looked for again, at once when the system reports a change
// (IMMNotificationClient), else after RETRY_MS, doubling up to RETRY_MAX_MS while none comes
// (under Wine every failed try keeps a few handles).
//
// Idle, neither thread wakes: once both channels are stopped and the device's stream has settled
// to silence, the device is let go until the module changes; once, besides, no recording is made
// and both counters read none, the module clock's thread sleeps. A change of the module wakes
// both (ModuleHost::OnChange).
#pragma once

#include "sound_options.h"
#include "audio_device.h"
#include "module_host.h"
#include "slim_lock.h"
#include "wake_flag.h"
#include "win32_handles.h"

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vmod {

// What the window shows of the sound.
struct SoundStatus {
    std::wstring sound;                              // how the sound goes out, or why there is none: one line
    std::wstring recording;                          // the recording's file and length, or what went wrong; empty without one
    std::array<double, CHANNEL_COUNT> measuredHz{};  // per channel, from the counter; 0 while it measures nothing
};

class SoundPlayer {
public:
    using DeviceOpener = std::function<std::unique_ptr<AudioDevice>(std::wstring* why)>;
    // Has changed set whenever the devices change, for as long as what it returns is kept.
    using DeviceWatcher = std::function<std::shared_ptr<void>(HANDLE changed)>;

    static constexpr DWORD RETRY_MS = 2000;
    static constexpr DWORD RETRY_MAX_MS = 30000;

    SoundPlayer(ModuleHost& host, const AppOptions& options, DeviceOpener opener = OpenDefaultAudioDevice,
                DeviceWatcher watcher = WatchDefaultAudioDevice);
    ~SoundPlayer();
    SoundPlayer(const SoundPlayer&) = delete;
    SoundPlayer& operator=(const SoundPlayer&) = delete;

    // Starts the device thread and the recording's and counters' thread; the recording's file is
    // made before this returns.
    void Start();
    // Ends both threads; the recording is brought up to date and closed.
    void Stop();

    void SetMuted(bool muted);
    bool Muted() const;
    SoundStatus Status() const;
    // Rises whenever Status changes.
    uint64_t StatusRevision() const;
    // Runs wake, on a sound thread, after every change of Status. Add before Start; it must be quick.
    void OnStatusChange(std::function<void()> wake) { statusWakes_.push_back(std::move(wake)); }

private:
    struct Stream;
    class Recording;

    void Run();
    void RunPaced();
    void OpenDevice();
    void LoseDevice(const std::wstring& why);
    void FeedDevice();
    void Pace();
    void RestDeviceWhenSilent();
    // Whether both channels are stopped, and the core's revision then.
    bool Stopped(uint64_t* revision);
    // Raises flag unless the core changed since revision; true when it may sleep.
    bool MaySleep(WakeFlag& flag, uint64_t revision);
    void Publish(const std::function<void(SoundStatus&)>& change);

    ModuleHost& host_;
    AppOptions options_;
    DeviceOpener opener_;
    DeviceWatcher watcher_;
    std::unique_ptr<AudioDevice> device_;
    std::unique_ptr<Stream> deviceStream_;
    std::unique_ptr<Stream> pacedStream_;
    std::unique_ptr<Recording> recording_;
    std::wstring deviceWhy_;
    ULONGLONG retryAt_ = 0;
    DWORD retryMs_ = RETRY_MS;
    UniqueHandle quit_;
    UniqueHandle deviceChanged_;
    UniqueHandle deviceWake_;  // set by a change of the module while the device rests
    UniqueHandle pacedWake_;   // set by a change of the module while the paced thread sleeps
    WakeFlag deviceAsleep_{[this] { SetEvent(deviceWake_.Get()); }};
    WakeFlag pacedAsleep_{[this] { SetEvent(pacedWake_.Get()); }};
    bool deviceResting_ = false;  // let go while all is silent; taken again at the next change
    std::vector<std::function<void()>> statusWakes_;
    std::thread thread_;       // the device's
    std::thread pacedThread_;  // the module clock's: counters and recording

    mutable SlimLock statusLock_;  // guards the fields below; never held with the host's lock
    SoundStatus status_;
    uint64_t statusRevision_ = 0;
    bool muted_ = false;
};

}  // namespace vmod
