// The generator's two channels as every front end sees them: the open module's handle, and per
// channel the waveform, the frequency and whether it plays. The panel and the remote instrument
// change the channels only through here, so both read one state. Not thread-safe: one thread
// makes every call.
//
// Play is the one call that drives the module (SetWaveOutput, with its exact sequence) and
// records what it achieved; Store changes a channel's setting without the module. Each change of
// a channel advances its revision, so a view can tell which channel to redraw.
#pragma once

#include "channel_output.h"
#include "module_map.h"
#include "ortx.h"

#include <cstdint>

constexpr int32_t DEFAULT_FREQUENCY_HZ = 1000;
constexpr int32_t MIN_FREQUENCY_HZ = 1;

struct ChannelSetting {
    int32_t kind;       // the waveform it plays when on: WAVE_SQUARE, WAVE_SAWTOOTH, WAVE_TRIANGLE,
                        // WAVE_SINE, or WAVE_ARBITRARY (the channel's user table)
    int32_t frequency;  // set value in hertz, MIN_FREQUENCY_HZ..MAX_FREQUENCY_HZ
    int32_t achieved;   // what the module's timer gives for it
    bool output;        // the module was told to play it
    int32_t phase = 0;  // samples its table is played ahead, 0..SAMPLES_PER_PERIOD - 1
};

// Sine at 1000 Hz, off.
ChannelSetting DefaultChannelSetting();

// Whether a status of a module call says the link to the module is gone (our Ortelix.dll's
// 0x201..0x2FF: the module program ended, broke the link or stopped answering): the handle is of
// no use any more, and the module must be opened again.
constexpr bool LinkGone(int32_t status) { return status >= 0x201 && status <= 0x2FF; }

// What a channel keeps as its frequency after a Play with a positive request.
enum class KeptFrequency {
    Request,  // the request (a script's FREQ, OUTP ON)
    Shown,    // the frequency handed back to show: the panel's fields then hold it, and a start
              // from the panel reads it from there
};

class ChannelModel {
public:
    // handle is the owner's: whoever opens and closes the module keeps it there.
    explicit ChannelModel(const DeviceHandle& handle);
    ChannelModel(const ChannelModel&) = delete;
    ChannelModel& operator=(const ChannelModel&) = delete;

    // The open module, 0 for none.
    DeviceHandle Handle() const { return handle_; }

    const ChannelSetting& Channel(int32_t channel) const { return channels_[channel & 1]; }
    uint32_t Revision(int32_t channel) const { return revisions_[channel & 1]; }

    // SetWaveOutput on the open module (kind WAVE_STOP, or any kind at 0 Hz, switches the
    // channel off), with the waveform's table (WAVE_ARBITRARY: the channel's user table) rotated
    // by the channel's phase; *frequency becomes the frequency to show. On success the channel records it:
    // a waveform kind that now plays is on at the achieved frequency; otherwise the channel is
    // off, keeping its waveform. After a positive request the frequency kept is as `kept` says
    // (a request above MAX_FREQUENCY_HZ is kept as that). A call the module fails leaves the
    // setting as it was. Returns SetWaveOutput's status.
    int32_t Play(int32_t channel, int32_t kind, int32_t* frequency, KeptFrequency kept = KeptFrequency::Request);
    // Replaces a channel's setting without a module call.
    void Store(int32_t channel, const ChannelSetting& setting);
    // The table WAVE_ARBITRARY plays on a channel; set without a module call.
    void SetUserTable(int32_t channel, const SampleTable& table) { userTables_[channel & 1] = table; }
    // The table a channel plays now, or would play when on, rotated by its phase; false for a
    // kind that has none.
    bool PlayedTable(int32_t channel, SampleTable& table) const;

private:
    const DeviceHandle& handle_;
    static_assert(CHANNEL_COUNT == 2, "Channel and Revision pick a channel by its lowest bit");
    ChannelSetting channels_[CHANNEL_COUNT];
    uint32_t revisions_[CHANNEL_COUNT] = {};
    SampleTable userTables_[CHANNEL_COUNT] = {};
};
