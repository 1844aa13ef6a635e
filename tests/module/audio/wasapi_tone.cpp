// wasapi_tone: the plainest WASAPI player, as a baseline for the sound tests. Plays a sine on the
// left and one on the right of the default output device for a number of seconds: shared mode,
// event driven, the device's float mix format, the same 30 ms buffer the virtual module asks for,
// each wake-up filling all the room there is.
//   wasapi_tone SECONDS LEFT_HZ RIGHT_HZ [SILENT_SECONDS]
// With SILENT_SECONDS, silence comes first and the tones begin after it. Prints "playing <rate>
// <time>" once the first frames are handed over, "on <time>" when the first frame of the tones is
// (time: the performance counter in seconds, which Wine takes from the system's monotonic clock),
// "done" at the end; exit 1 when WASAPI cannot play.
#include <windows.h>

#include <audioclient.h>
#include <ks.h>
#include <ksmedia.h>
#include <mmdeviceapi.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

int Fail(const char* what, HRESULT hr)
{
    std::printf("failed %s 0x%08lX\n", what, static_cast<unsigned long>(hr));
    return 1;
}

}

int main(int argc, char** argv)
{
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: wasapi_tone SECONDS LEFT_HZ RIGHT_HZ [SILENT_SECONDS]\n");
        return 2;
    }
    const double silent = argc == 5 ? std::atof(argv[4]) : 0.0;
    const double seconds = std::atof(argv[1]);
    const double hz[2] = {std::atof(argv[2]), std::atof(argv[3])};
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    IMMDeviceEnumerator* enumerator = nullptr;
    HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                  reinterpret_cast<void**>(&enumerator));
    if (FAILED(hr))
        return Fail("enumerator", hr);
    IMMDevice* device = nullptr;
    if (FAILED(hr = enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &device)))
        return Fail("endpoint", hr);
    IAudioClient* client = nullptr;
    if (FAILED(hr = device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&client))))
        return Fail("activate", hr);
    WAVEFORMATEX* format = nullptr;
    if (FAILED(hr = client->GetMixFormat(&format)))
        return Fail("format", hr);
    if (format->wBitsPerSample != 32 || format->nChannels < 2)
        return Fail("float stereo format", E_FAIL);
    if (FAILED(hr = client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, 300000, 0, format,
                                       nullptr)))
        return Fail("initialize", hr);
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    client->SetEventHandle(event);
    UINT32 bufferFrames = 0;
    client->GetBufferSize(&bufferFrames);
    IAudioRenderClient* render = nullptr;
    if (FAILED(hr = client->GetService(__uuidof(IAudioRenderClient), reinterpret_cast<void**>(&render))))
        return Fail("render client", hr);
    const double rate = format->nSamplesPerSec;
    const int channels = format->nChannels;
    const long long total = (long long)(seconds * rate);
    const long long quiet = (long long)(silent * rate);
    auto now = [] {
        LARGE_INTEGER count, frequency;
        QueryPerformanceCounter(&count);
        QueryPerformanceFrequency(&frequency);
        return double(count.QuadPart) / double(frequency.QuadPart);
    };
    long long written = 0;
    if (FAILED(hr = client->Start()))
        return Fail("start", hr);
    bool told = false;
    while (written < total) {
        if (WaitForSingleObject(event, 2000) != WAIT_OBJECT_0)
            return Fail("wake-up", E_FAIL);
        UINT32 padding = 0;
        if (FAILED(hr = client->GetCurrentPadding(&padding)))
            return Fail("padding", hr);
        const UINT32 frames = bufferFrames - padding;
        BYTE* data = nullptr;
        if (frames == 0 || FAILED(render->GetBuffer(frames, &data)))
            continue;
        float* out = reinterpret_cast<float*>(data);
        const bool turnsOn = written <= quiet && written + frames > quiet;
        for (UINT32 i = 0; i < frames; ++i, ++written)
            for (int c = 0; c < channels; ++c)
                out[i * UINT32(channels) + UINT32(c)] =
                    c < 2 && written >= quiet
                        ? float(0.25 * std::sin(6.283185307179586 * std::fmod(hz[c] * double(written - quiet) / rate, 1.0)))
                        : 0.0f;
        render->ReleaseBuffer(frames, 0);
        if (!told) {
            std::printf("playing %d %.6f\n", int(rate), now());
            std::fflush(stdout);
            told = true;
        }
        if (turnsOn && quiet > 0) {
            std::printf("on %.6f\n", now());
            std::fflush(stdout);
        }
    }
    Sleep(100);
    client->Stop();
    std::printf("done\n");
    return 0;
}
