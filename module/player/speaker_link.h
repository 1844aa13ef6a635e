// The module's sound is heard through a second copy of the program, the speaker, started with
// --speaker: it alone holds the output device, so the audio system's threads that serve the
// device (under Wine, its driver's threads in the process that opened it) never share a process
// with the work the module's clients bring. The module renders as before and hands its frames to
// the speaker through a ring in shared memory; the speaker moves them to the device as the device
// takes them and wakes the module to render more.
//
// Both ends share one SpeakerShared, in a section the module creates and the speaker inherits
// with two events: toModule (the speaker took frames, answered an order or lost its device) and
// toSpeaker (a new order). The module gives orders, the speaker answers each open order once.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace vmod {

// Frames the ring holds (a power of two), far more than is ever queued.
constexpr uint32_t SPEAKER_RING_FRAMES = 1u << 14;
// What the module keeps queued in the ring beyond the room the device had left at its last
// wake-up: the device stays as full as it would be were it the module's own, and a change is
// heard hardly later.
constexpr uint32_t SPEAKER_QUEUE_MS = 5;
// The open order's answer is awaited this long.
constexpr DWORD SPEAKER_ANSWER_MS = 10000;

enum class SpeakerState : uint32_t {
    None,
    Open,
    Failed,
    Lost,
};

struct SpeakerShared {
    // Module: (n << 1) | 1 asks for the default device (the n-th order), (n << 1) lets it go;
    // SPEAKER_QUIT ends the speaker.
    std::atomic<uint32_t> order;
    // Speaker: the open order it answered last, stored after state, rate and text.
    std::atomic<uint32_t> answered;
    std::atomic<uint32_t> state;  // SpeakerState of the answered order; Lost once its device failed
    uint32_t rate;                // the device's frames a second, while Open
    uint32_t holds;               // the most frames the device holds, while Open
    wchar_t text[256];            // the device's description while Open, why it failed otherwise
    // Frames written by the module and taken by the speaker, counted modulo 2^32.
    std::atomic<uint32_t> written;
    std::atomic<uint32_t> taken;
    // Speaker: the room its device had left, for want of frames, when it last took some;
    // SPEAKER_NOT_ASKED until the device first asked for frames.
    std::atomic<uint32_t> wanted;
    float frames[SPEAKER_RING_FRAMES * 2];  // interleaved stereo
};

constexpr uint32_t SPEAKER_QUIT = 0xFFFFFFFEu;
// A device opened full of silence: the module's first frames wait for its first request, so that
// they are not timed as heard earlier than they are.
constexpr uint32_t SPEAKER_NOT_ASKED = 0xFFFFFFFFu;

// The switch that makes the program the speaker; the handles follow it as decimal numbers:
// section, toModule, toSpeaker, the event a change of devices sets, and the module's process.
constexpr wchar_t SPEAKER_SWITCH[] = L"--speaker";

// The speaker's side: serves the device for the module that started it until told to quit or
// the module is gone. arguments are the program's, the switch first; returns the exit code.
int RunSpeaker(const std::vector<std::wstring>& arguments);

}  // namespace vmod
