/*
 * Plays interleaved stereo floats on the default output device and tells when that device may have
 * changed. OpenDefaultAudioDevice tries a WASAPI shared stream, then waveOut, and returns
 * whichever opened behind the AudioDevice interface. The caller waits on WakeEvent, asks Writable
 * for the room and passes at most that much to Write, where Convert makes the device's sample
 * format. When an Open fails midway, the destructor cleans up what it had set. DeviceWatch is
 * separate: system callbacks set an event, and whoever waits on it decides what to reopen.
 */
#include "audio_device.h"
#include "texts.h"

#include <audioclient.h>
#include <mmdeviceapi.h>
#include <mmreg.h>
#include <ks.h>
#include <ksmedia.h>
#include <mmsystem.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace vmod {

namespace {

// What the device is asked to hold: enough to ride out a late wake-up, little enough to keep a
// change heard soon.
constexpr REFERENCE_TIME WASAPI_BUFFER_HNS = 300000;  // 30 ms in 100 ns units
constexpr uint32_t WAVEOUT_RATE = 48000;
constexpr uint32_t WAVEOUT_BLOCK_FRAMES = 480;  // 10 ms
constexpr int WAVEOUT_BLOCKS = 4;

// Drops one COM reference and nulls the pointer, so calling it again, or on a pointer that was
// never set, does nothing.
template <class T>
void Release(T*& object)
{
    if (object != nullptr) {
        object->Release();
        object = nullptr;
    }
}

// The sample formats a device may ask for.
enum class Sample { Float32,
                    Int16,
                    Int24,
                    Int32 };

// Writes frames of stereo float into a device buffer of `channels` channels of `sample`.
void Convert(const float* stereo, uint32_t frames, Sample sample, int channels, BYTE* out)
{
    // Scales, rounds to nearest and clamps again, because +1.0 lands one past the largest integer:
    // for 16 bits 1.0 gives 32768 and is cut to 32767, while -1.0 gives -32768 and stays. Double
    // is needed because a float cannot hold 2147483647 exactly.
    auto clampInt = [](float value, double full) {
        const double scaled = std::floor(double(std::clamp(value, -1.0f, 1.0f)) * full + 0.5);
        return int64_t(std::clamp(scaled, -full, full - 1.0));
    };
    for (uint32_t frame = 0; frame < frames; ++frame) {
        for (int c = 0; c < channels; ++c) {
            float value = 0.0f;
            // A mono device gets the mean of both sides, so 0.8 and 0.2 give 0.5. Channels past
            // the second keep 0.0 but are still written, or the following samples would land at
            // the wrong bytes.
            if (channels == 1)
                value = 0.5f * (stereo[2 * frame] + stereo[2 * frame + 1]);
            else if (c < 2)
                value = stereo[2 * frame + uint32_t(c)];
            switch (sample) {
            case Sample::Float32:
                std::memcpy(out, &value, 4);
                out += 4;
                break;
            case Sample::Int16: {
                const int16_t v = int16_t(clampInt(value, 32768.0));
                std::memcpy(out, &v, 2);
                out += 2;
                break;
            }
            case Sample::Int24: {
                const int32_t v = int32_t(clampInt(value, 8388608.0));
                // Packed little-endian, the lowest of three bytes first: -2 goes out as FE FF FF.
                out[0] = BYTE(v);
                out[1] = BYTE(v >> 8);
                out[2] = BYTE(v >> 16);
                out += 3;
                break;
            }
            case Sample::Int32: {
                const int32_t v = int32_t(clampInt(value, 2147483648.0));
                std::memcpy(out, &v, 4);
                out += 4;
                break;
            }
            }
        }
    }
}

// The sample format of a mix format, or false for one this program does not write.
bool SampleOf(const WAVEFORMATEX& format, Sample* sample)
{
    bool isFloat = format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
    bool isPcm = format.wFormatTag == WAVE_FORMAT_PCM;
    // An extensible format names its real type in SubFormat, within the 22 bytes that follow
    // WAVEFORMATEX, so cbSize must cover them before the cast. With a smaller cbSize both flags
    // stay false and the format is refused.
    if (format.wFormatTag == WAVE_FORMAT_EXTENSIBLE && format.cbSize >= 22) {
        const auto& extensible = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(format);
        isFloat = IsEqualGUID(extensible.SubFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);
        isPcm = IsEqualGUID(extensible.SubFormat, KSDATAFORMAT_SUBTYPE_PCM);
    }
    if (format.nChannels < 1)
        return false;
    if (isFloat && format.wBitsPerSample == 32)
        *sample = Sample::Float32;
    else if (isPcm && format.wBitsPerSample == 16)
        *sample = Sample::Int16;
    else if (isPcm && format.wBitsPerSample == 24)
        *sample = Sample::Int24;
    else if (isPcm && format.wBitsPerSample == 32)
        *sample = Sample::Int32;
    else
        return false;
    // Convert leaves no gaps between samples, so the frame size has to match: two channels of 24
    // bits must take 6 bytes, and a layout padded to 8 is refused.
    return format.nBlockAlign == format.nChannels * (format.wBitsPerSample / 8);
}

std::wstring HresultText(HRESULT result)
{
    wchar_t text[16];
    swprintf(text, 16, L"0x%08lX", static_cast<unsigned long>(result));
    return text;
}

class WasapiDevice : public AudioDevice {
public:
    ~WasapiDevice() override
    {
        // The stream stops before its interfaces go, and the event is closed last because the
        // client signals it. The null tests cover an Open that ended early.
        if (client_ != nullptr)
            client_->Stop();
        Release(render_);
        Release(client_);
        if (format_ != nullptr)
            CoTaskMemFree(format_);
        if (event_ != nullptr)
            CloseHandle(event_);
    }

    // Sets up the default endpoint's shared stream; false with why on failure.
    bool Open(std::wstring* why)
    {
        IMMDeviceEnumerator* enumerator = nullptr;
        HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                      reinterpret_cast<void**>(&enumerator));
        if (FAILED(hr)) {
            *why = FormatText(IDS_NO_SOUND_SERVER, {HresultText(hr)});
            return false;
        }
        IMMDevice* device = nullptr;
        hr = enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &device);
        Release(enumerator);
        if (FAILED(hr)) {
            *why = FormatText(IDS_NO_DEFAULT_DEVICE, {HresultText(hr)});
            return false;
        }
        hr = device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&client_));
        Release(device);
        // From here each step runs only while hr holds success, so the first failure skips the
        // rest and reaches the single report below with its own code.
        if (SUCCEEDED(hr))
            hr = client_->GetMixFormat(&format_);
        if (SUCCEEDED(hr) && !SampleOf(*format_, &sample_))
            hr = AUDCLNT_E_UNSUPPORTED_FORMAT;
        // Initialize comes first because the event, the buffer size and the render service all
        // need an initialised client. The event in turn has to be set before Start.
        if (SUCCEEDED(hr))
            hr = client_->Initialize(AUDCLNT_SHAREMODE_SHARED,
                                     AUDCLNT_STREAMFLAGS_EVENTCALLBACK | AUDCLNT_STREAMFLAGS_NOPERSIST,
                                     WASAPI_BUFFER_HNS, 0, format_, nullptr);
        if (SUCCEEDED(hr)) {
            event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
            hr = event_ != nullptr ? client_->SetEventHandle(event_) : E_OUTOFMEMORY;
        }
        // The buffer granted may be larger than the 30 ms asked for, so the room is reckoned from
        // this size.
        if (SUCCEEDED(hr))
            hr = client_->GetBufferSize(&bufferFrames_);
        if (SUCCEEDED(hr))
            hr = client_->GetService(__uuidof(IAudioRenderClient), reinterpret_cast<void**>(&render_));
        // Starts full (of silence), so that a slow first wake-up does not starve the stream: under
        // Wine's pulse driver a stream starved at its start keeps that delay for good.
        BYTE* data = nullptr;
        if (SUCCEEDED(hr))
            hr = render_->GetBuffer(bufferFrames_, &data);
        if (SUCCEEDED(hr))
            hr = render_->ReleaseBuffer(bufferFrames_, AUDCLNT_BUFFERFLAGS_SILENT);
        if (SUCCEEDED(hr))
            hr = client_->Start();
        if (FAILED(hr)) {
            *why = FormatText(IDS_DEVICE_NOT_OPENED, {L"WASAPI", HresultText(hr)});
            return false;
        }
        return true;
    }

    HANDLE WakeEvent() const override { return event_; }
    uint32_t Rate() const override { return format_->nSamplesPerSec; }
    uint32_t BufferFrames() const override { return bufferFrames_; }

    HRESULT Writable(uint32_t* frames) override
    {
        UINT32 padding = 0;
        // Padding is what is queued but not yet played: of 1,440 frames with 960 queued, 480 can
        // be written. A failed call gives 0 frames along with its error.
        const HRESULT hr = client_->GetCurrentPadding(&padding);
        *frames = SUCCEEDED(hr) && padding < bufferFrames_ ? bufferFrames_ - padding : 0;
        return hr;
    }

    HRESULT Write(const float* stereo, uint32_t frames) override
    {
        if (frames == 0)
            return S_OK;
        BYTE* data = nullptr;
        // Fails when frames exceeds the free room, hence the limit set by Writable. Once it
        // succeeds, ReleaseBuffer has to follow before the next GetBuffer.
        HRESULT hr = render_->GetBuffer(frames, &data);
        if (FAILED(hr))
            return hr;
        Convert(stereo, frames, sample_, format_->nChannels, data);
        return render_->ReleaseBuffer(frames, 0);
    }

    std::wstring Describe() const override
    {
        return FormatText(IDS_DEVICE_DESCRIPTION, {L"WASAPI", Grouped(Rate()), std::to_wstring(format_->nChannels)});
    }

private:
    IAudioClient* client_ = nullptr;
    IAudioRenderClient* render_ = nullptr;
    WAVEFORMATEX* format_ = nullptr;
    Sample sample_ = Sample::Float32;
    HANDLE event_ = nullptr;
    UINT32 bufferFrames_ = 0;
};

// Cycles a fixed set of blocks through the driver: Write fills and queues a free one, the driver
// marks it done after playing, and Free then offers it again. The driver holds pointers to the
// headers and their bytes, so neither may move while the device is open.
class WaveOutDevice : public AudioDevice {
public:
    ~WaveOutDevice() override
    {
        if (wave_ != nullptr) {
            // Reset hands the queued blocks back as done; one still queued could not be
            // unprepared. The flag test below skips blocks that Open never prepared.
            waveOutReset(wave_);
            for (Block& block : blocks_)
                if (block.header.dwFlags & WHDR_PREPARED)
                    waveOutUnprepareHeader(wave_, &block.header, sizeof block.header);
            waveOutClose(wave_);
        }
        if (event_ != nullptr)
            CloseHandle(event_);
    }

    bool Open(std::wstring* why)
    {
        event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (event_ == nullptr) {
            *why = LoadText(IDS_WAVEOUT_UNPREPARED);
            return false;
        }
        MMRESULT result = MMSYSERR_ERROR;
        // Float is tried before 16 bits. A stereo frame then takes 8 or 4 bytes, so a block of 480
        // frames takes 3,840 or 1,920.
        for (Sample sample : {Sample::Float32, Sample::Int16}) {
            WAVEFORMATEX format{};
            format.wFormatTag = sample == Sample::Float32 ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
            format.nChannels = 2;
            format.nSamplesPerSec = WAVEOUT_RATE;
            format.wBitsPerSample = sample == Sample::Float32 ? 32 : 16;
            format.nBlockAlign = WORD(format.nChannels * format.wBitsPerSample / 8);
            format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
            result = waveOutOpen(&wave_, WAVE_MAPPER, &format, DWORD_PTR(event_), 0, CALLBACK_EVENT);
            if (result == MMSYSERR_NOERROR) {
                sample_ = sample;
                frameBytes_ = format.nBlockAlign;
                break;
            }
            wave_ = nullptr;
        }
        if (result != MMSYSERR_NOERROR) {
            *why = FormatText(IDS_DEVICE_NOT_OPENED, {L"waveOut", std::to_wstring(result)});
            return false;
        }
        for (Block& block : blocks_) {
            block.bytes.assign(WAVEOUT_BLOCK_FRAMES * frameBytes_, 0);
            block.header.lpData = reinterpret_cast<LPSTR>(block.bytes.data());
            block.header.dwBufferLength = DWORD(block.bytes.size());
            if (waveOutPrepareHeader(wave_, &block.header, sizeof block.header) != MMSYSERR_NOERROR) {
                *why = LoadText(IDS_WAVEOUT_PREPARE_FAILED);
                return false;
            }
        }
        return true;
    }

    HANDLE WakeEvent() const override { return event_; }
    uint32_t Rate() const override { return WAVEOUT_RATE; }
    uint32_t Granularity() const override { return WAVEOUT_BLOCK_FRAMES; }
    uint32_t BufferFrames() const override { return WAVEOUT_BLOCKS * WAVEOUT_BLOCK_FRAMES; }

    HRESULT Writable(uint32_t* frames) override
    {
        // Counts whole blocks only: two free ones give 960 frames, however far the block being
        // played has got.
        int free = 0;
        for (const Block& block : blocks_)
            free += Free(block);
        *frames = uint32_t(free) * WAVEOUT_BLOCK_FRAMES;
        return S_OK;
    }

    HRESULT Write(const float* stereo, uint32_t frames) override
    {
        // Frames short of a whole block are not taken, and that is no error: of 1,000 frames 960
        // are queued and 40 left out, so callers round down to Granularity. The driver plays
        // blocks in the order they are written.
        for (Block& block : blocks_) {
            if (frames < WAVEOUT_BLOCK_FRAMES)
                break;
            if (!Free(block))
                continue;
            Convert(stereo, WAVEOUT_BLOCK_FRAMES, sample_, 2, block.bytes.data());
            // A done mark left from the block's last round would let Free offer it while it is
            // queued.
            block.header.dwFlags &= ~DWORD(WHDR_DONE);
            if (waveOutWrite(wave_, &block.header, sizeof block.header) != MMSYSERR_NOERROR)
                return E_FAIL;
            block.queued = true;
            stereo += 2 * WAVEOUT_BLOCK_FRAMES;
            frames -= WAVEOUT_BLOCK_FRAMES;
        }
        return S_OK;
    }

    std::wstring Describe() const override
    {
        return FormatText(IDS_DEVICE_DESCRIPTION, {L"waveOut", Grouped(WAVEOUT_RATE), L"2"});
    }

private:
    struct Block {
        WAVEHDR header{};
        std::vector<BYTE> bytes;
        // A block prepared but never written carries no done mark; this flag tells it from one
        // still playing.
        bool queued = false;
    };
    static bool Free(const Block& block) { return !block.queued || (block.header.dwFlags & WHDR_DONE) != 0; }

    HWAVEOUT wave_ = nullptr;
    HANDLE event_ = nullptr;
    Sample sample_ = Sample::Float32;
    uint32_t frameBytes_ = 0;
    Block blocks_[WAVEOUT_BLOCKS];
};

}  // namespace

std::unique_ptr<AudioDevice> OpenDefaultAudioDevice(std::wstring* why)
{
    std::wstring wasapiWhy;
    auto wasapi = std::make_unique<WasapiDevice>();
    if (wasapi->Open(&wasapiWhy))
        return wasapi;
    wasapi.reset();
    std::wstring waveWhy;
    auto wave = std::make_unique<WaveOutDevice>();
    if (wave->Open(&waveWhy))
        return wave;
    *why = wasapiWhy;  // the first reason is the telling one: waveOut only stands in for it
    return nullptr;
}

// ---- DeviceWatch ----

struct DeviceWatch::Client : IMMNotificationClient {
    explicit Client(HANDLE changed) : changed_(changed) {}
    virtual ~Client() = default;

    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(InterlockedIncrement(&references_)); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // Decides on the value the decrement returned, since another thread may change the count
        // right after.
        const LONG left = InterlockedDecrement(&references_);
        if (left == 0)
            delete this;
        return ULONG(left);
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override
    {
        if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, __uuidof(IMMNotificationClient))) {
            *object = static_cast<IMMNotificationClient*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD) override { return Tell(); }
    HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return Tell(); }
    HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override { return Tell(); }
    HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR) override
    {
        // A change is reported separately for each role, so one switch can bring several calls;
        // only the flow and role that WasapiDevice::Open asks for count.
        return flow == eRender && role == eConsole ? Tell() : S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override { return S_OK; }

private:
    HRESULT Tell()
    {
        // Callbacks come on system threads, so they only set the event and leave reopening to the
        // thread that waits on it.
        SetEvent(changed_);
        return S_OK;
    }
    HANDLE changed_;
    // The first reference belongs to the DeviceWatch that creates the client.
    LONG references_ = 1;
};

DeviceWatch::DeviceWatch(HANDLE changed)
{
    // Needs COM initialised on the calling thread. On failure both pointers stay null and the
    // destructor has nothing to undo.
    if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                reinterpret_cast<void**>(&enumerator_))))
        return;
    client_ = new Client(changed);
    if (FAILED(enumerator_->RegisterEndpointNotificationCallback(client_))) {
        client_->Release();
        client_ = nullptr;
        Release(enumerator_);
    }
}

DeviceWatch::~DeviceWatch()
{
    if (client_ != nullptr) {
        // Unregistering comes before the release, so that the enumerator no longer calls a client
        // that is going away.
        enumerator_->UnregisterEndpointNotificationCallback(client_);
        client_->Release();
    }
    Release(enumerator_);
}

std::shared_ptr<void> WatchDefaultAudioDevice(HANDLE changed)
{
    // The shared_ptr<void> still runs DeviceWatch's destructor. The last copy has to go before COM
    // is uninitialised, as that destructor calls the enumerator.
    return std::make_shared<DeviceWatch>(changed);
}

}  // namespace vmod
