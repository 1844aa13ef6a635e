// One period of a waveform as the module plays it: 100 unsigned 8-bit levels, sample 0 first.
#pragma once

#include "module_map.h"

#include <array>
#include <cstdint>

constexpr int SAMPLES_PER_PERIOD = int(SAMPLE_BUFFER_SIZE);  // a table fills a channel's sample buffer
using SampleTable = std::array<uint8_t, SAMPLES_PER_PERIOD>;

// 1..4 in the order of the panel's radio buttons; any value outside 1..4 (-1 when none is
// checked) acts as WAVE_STOP, but for WAVE_ARBITRARY where the channel model plays a channel's
// user table.
enum WaveKind : int32_t {
    WAVE_STOP = 0,
    WAVE_SQUARE = 1,
    WAVE_SAWTOOTH = 2,
    WAVE_TRIANGLE = 3,
    WAVE_SINE = 4,
    WAVE_ARBITRARY = 5,
};

// Fills all 100 samples for kinds 1..4 and returns true; any other kind has no table, the table
// is left as it is and the result is false (the caller switches the channel off instead).
bool BuildWaveTable(int32_t kind, SampleTable& table);

// The table started `steps` samples later (0..SAMPLES_PER_PERIOD - 1): played sample i is
// table[(i + steps) mod SAMPLES_PER_PERIOD], so a positive phase leads.
SampleTable RotatedTable(const SampleTable& table, int32_t steps);
