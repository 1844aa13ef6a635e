/*
 * Runs the sound device in a child process started from this same executable, and talks to it
 * through one shared memory section and two events. Open starts the child when none is running,
 * posts a numbered order, wakes the child and waits until that number comes back as the answer.
 * The Device it then returns copies frames into the shared ring and works out from two running
 * counters how many more are due. A Device borrows the owner's section and events, so it must be
 * gone before the owner is destroyed or starts another child.
 */
#include "speaker_process.h"
#include "system_text.h"
#include "texts.h"

#include <new>
#include <vector>

namespace vmod {

namespace {

constexpr DWORD QUIT_WAIT_MS = 3000;
// Orders count modulo this, so that no order is ever SPEAKER_QUIT.
constexpr uint32_t ORDER_NUMBERS = 1u << 30;

UniqueHandle InheritableEvent()
{
    // TRUE lets the child inherit the handle. The event is auto-reset and starts unsignalled, so
    // one signal releases one wait.
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    return UniqueHandle(CreateEventW(&inherit, FALSE, FALSE, nullptr));
}

UniqueHandle InheritableCopy(HANDLE handle, DWORD access, DWORD options)
{
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, access, TRUE, options))
        return UniqueHandle();
    return UniqueHandle(copy);
}

std::wstring Number(HANDLE handle)
{
    // An inherited handle has the same value in the child, so its decimal number on the command
    // line is enough to name it.
    return std::to_wstring(uintptr_t(handle));
}

}  // namespace

// A device the speaker opened: frames go into the ring, the speaker's wake-ups wake the sound thread.
class SpeakerProcess::Device : public AudioDevice {
public:
    Device(SpeakerProcess& owner, uint32_t order)
        : owner_(owner), shared_(*owner.shared_), order_(order), rate_(shared_.rate), text_(shared_.text),
          queue_(std::max<uint32_t>(1, rate_ * SPEAKER_QUEUE_MS / 1000)), holds_(shared_.holds)
    {
    }
    ~Device() override
    {
        // Orders are odd, and clearing the low bit makes the matching close: 7 becomes 6. If 9 has
        // been posted since, the exchange fails and no event is set.
        uint32_t open = order_;
        // Let the device go, unless a newer order came meanwhile.
        if (shared_.order.compare_exchange_strong(open, order_ & ~1u))
            SetEvent(owner_.toSpeaker_.Get());
    }
    HANDLE WakeEvent() const override { return owner_.toModule_.Get(); }
    uint32_t Rate() const override { return rate_; }
    // The ring's part and the device's: all of it writable means the device ran dry.
    uint32_t BufferFrames() const override { return holds_ == 0 ? 0 : queue_ + holds_; }
    HRESULT Writable(uint32_t* frames) override
    {
        *frames = 0;
        if (!owner_.Running() || shared_.order.load() != order_ ||
            (shared_.answered.load(std::memory_order_acquire) == order_ && shared_.state.load() == uint32_t(SpeakerState::Lost)))
            return HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
        const uint32_t wanted = shared_.wanted.load();
        if (wanted == SPEAKER_NOT_ASKED)
            return S_OK;
        // Unsigned subtraction stays right when the counters wrap. With queue_ 480, wanted 100 and
        // 200 frames queued, the target is 580 and 380 frames may be written.
        const uint32_t queued = shared_.written.load(std::memory_order_relaxed) - shared_.taken.load(std::memory_order_acquire);
        const uint32_t target = queue_ + std::min(wanted, SPEAKER_RING_FRAMES / 2);
        *frames = queued >= target ? 0 : target - queued;
        return S_OK;
    }
    // Does not look at the space left, so the caller must keep to the count Writable gave.
    HRESULT Write(const float* stereo, uint32_t frames) override
    {
        const uint32_t at = shared_.written.load(std::memory_order_relaxed);
        for (uint32_t i = 0; i < frames; ++i) {
            // The mask stands in for a modulo, which needs SPEAKER_RING_FRAMES to be a power of
            // two.
            const uint32_t slot = (at + i) & (SPEAKER_RING_FRAMES - 1);
            shared_.frames[2 * slot] = stereo[2 * i];
            shared_.frames[2 * slot + 1] = stereo[2 * i + 1];
        }
        // Release order: a reader that acquires the new count also sees the samples stored before
        // it.
        shared_.written.store(at + frames, std::memory_order_release);
        return S_OK;
    }
    std::wstring Describe() const override { return text_; }

private:
    SpeakerProcess& owner_;
    SpeakerShared& shared_;
    uint32_t order_;
    // Must stay declared ahead of queue_, whose initialiser reads it.
    uint32_t rate_;
    std::wstring text_;
    uint32_t queue_;
    uint32_t holds_;
};

SpeakerProcess::~SpeakerProcess()
{
    if (Running()) {
        // Posted before the event is set, or the child could wake and still find the old order.
        shared_->order.store(SPEAKER_QUIT);
        SetEvent(toSpeaker_.Get());
        if (WaitForSingleObject(process_.Get(), QUIT_WAIT_MS) != WAIT_OBJECT_0)
            TerminateProcess(process_.Get(), 1);
    }
    if (shared_ != nullptr)
        UnmapViewOfFile(shared_);
}

std::shared_ptr<void> SpeakerProcess::Watch(HANDLE changed)
{
    // Only kept here: Start gives the child a copy, so a handle set later reaches only the next
    // child.
    changed_ = changed;
    return nullptr;
}

bool SpeakerProcess::Running() const
{
    return process_ && WaitForSingleObject(process_.Get(), 0) == WAIT_TIMEOUT;
}

bool SpeakerProcess::Start(std::wstring* why)
{
    if (shared_ != nullptr)
        UnmapViewOfFile(shared_);
    shared_ = nullptr;
    process_.Reset();
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    section_.Reset(CreateFileMappingW(INVALID_HANDLE_VALUE, &inherit, PAGE_READWRITE, 0, sizeof(SpeakerShared), nullptr));
    void* view = section_ ? MapViewOfFile(section_.Get(), FILE_MAP_ALL_ACCESS, 0, 0, sizeof(SpeakerShared)) : nullptr;
    toModule_ = InheritableEvent();
    toSpeaker_ = InheritableEvent();
    UniqueHandle changed = changed_ ? InheritableCopy(changed_, 0, DUPLICATE_SAME_ACCESS) : InheritableEvent();
    // GetCurrentProcess returns a pseudo handle, which in the child would mean the child itself.
    // This makes a real one, good only for waiting on this process.
    UniqueHandle module = InheritableCopy(GetCurrentProcess(), SYNCHRONIZE, 0);
    if (view == nullptr || !toModule_ || !toSpeaker_ || !changed || !module) {
        *why = FormatText(IDS_SPEAKER_NOT_STARTED, {SystemErrorText(GetLastError())});
        if (view != nullptr)
            UnmapViewOfFile(view);
        return false;
    }
    shared_ = new (view) SpeakerShared();

    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        // A result equal to the buffer size means the path was cut off, so the buffer doubles,
        // from 260 to 520 and on.
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (length < path.size())
            break;
        path.resize(path.size() * 2);
    }
    std::wstring line = L"\"" + std::wstring(path.data()) + L"\" " + SPEAKER_SWITCH;
    for (HANDLE handle : {section_.Get(), toModule_.Get(), toSpeaker_.Get(), changed.Get(), module.Get()})
        line += L" " + Number(handle);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    // CreateProcessW may write to the command line, hence the mutable buffer. Handle inheritance
    // must be on for the numbers in it to mean anything. The local copies changed and module close
    // on return, while the child keeps its own.
    if (!CreateProcessW(path.data(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
        *why = FormatText(IDS_SPEAKER_NOT_STARTED, {SystemErrorText(GetLastError())});
        return false;
    }
    CloseHandle(info.hThread);
    process_.Reset(info.hProcess);
    return true;
}

std::unique_ptr<AudioDevice> SpeakerProcess::Open(std::wstring* why)
{
    if (!Running() && !Start(why))
        return nullptr;
    orders_ = (orders_ + 1) % ORDER_NUMBERS;
    // The low bit marks an open: the first order is (1 << 1) | 1 = 3.
    const uint32_t order = (orders_ << 1) | 1u;
    shared_->order.store(order);
    SetEvent(toSpeaker_.Get());
    const ULONGLONG deadline = GetTickCount64() + SPEAKER_ANSWER_MS;
    while (shared_->answered.load(std::memory_order_acquire) != order) {
        const ULONGLONG tick = GetTickCount64();
        HANDLE waits[2] = {toModule_.Get(), process_.Get()};
        // toModule_ also carries the sound wake-ups, so a wake need not be the answer and the loop
        // checks again. Using one tick for both tests keeps deadline - tick from underflowing. The
        // child's end gives WAIT_OBJECT_0 + 1 and is handled like a timeout.
        if (tick >= deadline || WaitForMultipleObjects(2, waits, FALSE, DWORD(deadline - tick)) != WAIT_OBJECT_0) {
            // The answer may have landed just before the wait gave up, so it is checked once more.
            if (shared_->answered.load(std::memory_order_acquire) == order)
                break;
            *why = LoadText(IDS_SPEAKER_NO_ANSWER);
            return nullptr;
        }
    }
    if (shared_->state.load() != uint32_t(SpeakerState::Open)) {
        *why = shared_->text;
        return nullptr;
    }
    return std::make_unique<Device>(*this, order);
}

}  // namespace vmod
