// The speaker's side of the ring (see speaker_link.h): one thread that opens the default device
// when the module orders it, moves the module's frames from the ring into the device whenever
// the device can take them, and ends with the module.
#include "audio_device.h"
#include "speaker_link.h"

#include <objbase.h>

#include <algorithm>
#include <cwchar>
#include <memory>
#include <vector>

namespace vmod {

namespace {

// With a device open the wait is bounded, so a failure that Writable reports is noticed even when
// the device's event no longer comes.
constexpr DWORD DEVICE_WAIT_MS = 200;

// Serve waits, Obey opens or releases the device when the order changes, and Feed moves frames
// while there is one. A null device_ means nothing to feed until the next open order.
class Speaker {
public:
    Speaker(SpeakerShared& shared, HANDLE toModule, HANDLE toSpeaker, HANDLE module)
        : shared_(shared), toModule_(toModule), toSpeaker_(toSpeaker), module_(module)
    {
    }

    void Serve()
    {
        for (;;) {
            // The wait reports the lowest signalled index, so the module's end wins over a pending
            // order. Without a device only two handles are passed and the null is never waited on.
            HANDLE waits[3] = {module_, toSpeaker_, device_ ? device_->WakeEvent() : nullptr};
            const DWORD woke = WaitForMultipleObjects(device_ ? 3 : 2, waits, FALSE, device_ ? DEVICE_WAIT_MS : INFINITE);
            if (woke == WAIT_OBJECT_0 || woke == WAIT_FAILED)
                return;
            // The event only wakes the thread; the order itself is read after every wake-up,
            // time-outs included. Orders given in quick succession collapse into the latest: if 4
            // replaces 3 before this load, 3 is never obeyed.
            const uint32_t order = shared_.order.load();
            if (order == SPEAKER_QUIT)
                return;
            if (order != served_)
                Obey(order);
            if (device_)
                Feed();
        }
    }

private:
    void Obey(uint32_t order)
    {
        served_ = order;
        // The old device is released before another is opened, also when one open order follows
        // another. An even order ends here, with no answer and state unchanged.
        device_.reset();
        if ((order & 1u) == 0)
            return;
        std::wstring text;
        device_ = OpenDefaultAudioDevice(&text);
        if (device_)
            text = device_->Describe();
        shared_.rate = device_ ? device_->Rate() : 0;
        shared_.holds = device_ ? device_->BufferFrames() : 0;
        shared_.wanted.store(SPEAKER_NOT_ASKED);
        const size_t length = std::min(text.size(), std::size(shared_.text) - 1);
        std::wmemcpy(shared_.text, text.data(), length);
        shared_.text[length] = L'\0';
        // Frames left from an earlier device are not this one's.
        shared_.taken.store(shared_.written.load(std::memory_order_acquire), std::memory_order_release);
        shared_.state.store(uint32_t(device_ ? SpeakerState::Open : SpeakerState::Failed));
        // Stored last, with release, so that whoever loads this order with acquire also sees the
        // rate, holds, text and state belonging to it.
        shared_.answered.store(order, std::memory_order_release);
        SetEvent(toModule_);
    }

    void Feed()
    {
        uint32_t room = 0;
        HRESULT hr = device_->Writable(&room);
        if (SUCCEEDED(hr)) {
            const uint32_t at = shared_.taken.load(std::memory_order_relaxed);
            // Unsigned subtraction stays right when the counters wrap: written 5 and taken
            // 0xFFFFFFFE give 7.
            const uint32_t queued = shared_.written.load(std::memory_order_acquire) - at;
            const uint32_t grain = device_->Granularity();
            // Rounded down to whole grains: room 1000, queued 700 and grain 480 give 480; with 300
            // queued the result is 0 and the frames stay in the ring.
            const uint32_t frames = std::min({room, queued, SPEAKER_RING_FRAMES}) / grain * grain;
            if (frames == 0) {
                // A device still full of its first silence has not asked yet.
                if (room > 0 || shared_.wanted.load() != SPEAKER_NOT_ASKED) {
                    shared_.wanted.store(room);
                    SetEvent(toModule_);
                }
                return;
            }
            block_.resize(size_t(frames) * 2);
            for (uint32_t i = 0; i < frames; ++i) {
                // The mask works because the ring's size is a power of two: slot 16383 is followed
                // by slot 0.
                const uint32_t slot = (at + i) & (SPEAKER_RING_FRAMES - 1);
                block_[2 * i] = shared_.frames[2 * slot];
                block_[2 * i + 1] = shared_.frames[2 * slot + 1];
            }
            hr = device_->Write(block_.data(), frames);
            if (SUCCEEDED(hr)) {
                shared_.wanted.store(room - frames);
                // Only after the device accepted the frames are their slots given back. wanted is
                // stored first, so a reader that acquires this count sees the matching room.
                shared_.taken.store(at + frames, std::memory_order_release);
                SetEvent(toModule_);
                return;
            }
        }
        // A failure of Writable or Write ends here. served_ keeps its value, so the device is not
        // reopened until a different order comes.
        device_.reset();
        shared_.state.store(uint32_t(SpeakerState::Lost));
        SetEvent(toModule_);
    }

    SpeakerShared& shared_;
    HANDLE toModule_;
    HANDLE toSpeaker_;
    HANDLE module_;
    std::unique_ptr<AudioDevice> device_;
    uint32_t served_ = 0;
    std::vector<float> block_;
};

bool ParseHandle(const std::wstring& text, HANDLE* handle)
{
    wchar_t* end = nullptr;
    const unsigned long long value = std::wcstoull(text.c_str(), &end, 10);
    if (text.empty() || end == nullptr || *end != L'\0' || value == 0)
        return false;
    *handle = HANDLE(uintptr_t(value));
    return true;
}

}  // namespace

int RunSpeaker(const std::vector<std::wstring>& arguments)
{
    HANDLE handles[5] = {};
    if (arguments.size() != 1 + std::size(handles))
        return 1;
    for (size_t i = 0; i < std::size(handles); ++i)
        if (!ParseHandle(arguments[i + 1], &handles[i]))
            return 1;
    // The handles' order must match the one documented at SPEAKER_SWITCH.
    const auto [section, toModule, toSpeaker, changed, module] = handles;
    auto* shared = static_cast<SpeakerShared*>(MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(SpeakerShared)));
    if (shared == nullptr)
        return 1;
    // The device waits for no one.
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    {
        // The inner scope destroys the watch and the Speaker, with its device, before COM is
        // closed and the section unmapped.
        DeviceWatch watch(changed);
        Speaker(*shared, toModule, toSpeaker, module).Serve();
    }
    if (SUCCEEDED(com))
        CoUninitialize();
    UnmapViewOfFile(shared);
    return 0;
}

}  // namespace vmod
