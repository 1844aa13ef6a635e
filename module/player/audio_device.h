// Where the program's stereo stream is heard: the system's default output device, through WASAPI
// in shared mode, event driven, at the device's own mix rate and format; through the legacy
// waveOut API only when WASAPI cannot start. A device is used by one thread, the one that opened
// it, which must have initialised COM (multithreaded) for WASAPI.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

struct IMMDeviceEnumerator;

namespace vmod {

class AudioDevice {
public:
    virtual ~AudioDevice() = default;
    // Signalled when the device can take more frames.
    virtual HANDLE WakeEvent() const = 0;
    virtual uint32_t Rate() const = 0;
    // Frames are handed over in whole multiples of this many.
    virtual uint32_t Granularity() const { return 1; }
    // The most frames the device holds; 0 when it cannot tell.
    virtual uint32_t BufferFrames() const { return 0; }
    // The frames the device can take now; a failed HRESULT when the device is gone.
    virtual HRESULT Writable(uint32_t* frames) = 0;
    // Hands over frames of interleaved stereo floats (left, right; full scale +/-1), converted to the
    // device's format: left and right to its first two channels, any others silent. Writes at most
    // what Writable gave.
    virtual HRESULT Write(const float* stereo, uint32_t frames) = 0;
    // How the sound goes out, for the window: "WASAPI 48,000 Hz 2 ch".
    virtual std::wstring Describe() const = 0;
};

// The default output device, WASAPI first, then waveOut. On failure nullptr, and why holds one
// Japanese line for the window.
std::unique_ptr<AudioDevice> OpenDefaultAudioDevice(std::wstring* why);

// Sets changed whenever the default output device changes or a device appears, goes or changes
// state, for as long as it lives. Does nothing where the system has no device enumerator.
class DeviceWatch {
public:
    explicit DeviceWatch(HANDLE changed);
    ~DeviceWatch();
    DeviceWatch(const DeviceWatch&) = delete;
    DeviceWatch& operator=(const DeviceWatch&) = delete;

private:
    struct Client;
    ::IMMDeviceEnumerator* enumerator_ = nullptr;
    Client* client_ = nullptr;
};

// A DeviceWatch on changed, kept for as long as what it returns is.
std::shared_ptr<void> WatchDefaultAudioDevice(HANDLE changed);

}  // namespace vmod
