// What the module holds of one channel at one moment: the core's view of a channel, the link's
// state record and the state-query client's state all carry these fields (each adds its own).
#pragma once

#include "module_map.h"

#include <cstdint>

namespace vmod {

struct ModuleChannelState {
    bool running = false;
    bool timerSet = false;           // a sample timer was set since power-up
    int32_t clockSelect = 0;         // 0..3
    int32_t count = 0;               // timer periods per sample, 1..65,536; 0 while the timer is not set
    double sampleRateHz = 0.0;       // 25,000,000 / 2^clockSelect / count; 0 while the timer is not set
    double outputFrequencyHz = 0.0;  // sampleRateHz / 100 (one 100-sample table per period)
    bool parmSet = false;            // playback parameters were set since power-up
    uint32_t address = 0;            // playback table
    int32_t length = 0;
    int32_t step = 0;
    uint8_t level = 0;  // D/A output, 0..255
};

// Sets sampleRateHz and outputFrequencyHz from the timer fields: 0 unless the timer is set with
// a count of at least 1 and a clock select of 0..3.
inline void SetRates(ModuleChannelState& s)
{
    s.sampleRateHz = 0.0;
    s.outputFrequencyHz = 0.0;
    if (!s.timerSet || s.count < 1 || s.clockSelect < 0 || s.clockSelect >= CLOCK_SELECT_COUNT)
        return;
    s.sampleRateHz = double(REFERENCE_CLOCK_HZ) / double(int64_t(s.count) << s.clockSelect);
    s.outputFrequencyHz = s.sampleRateHz / double(SAMPLE_BUFFER_SIZE);
}

}  // namespace vmod
