// The sample timer of a channel: a clock select n divides the 25 MHz reference clock by 2^n, and
// the timer ticks once every `count` periods of that clock (count 1..65,536, sent as count - 1).
#pragma once

#include "ortx.h"

#include <cstdint>
#include <optional>

constexpr int32_t MAX_SAMPLE_RATE_HZ = 1000000;
constexpr int32_t ERR_BAD_RATE = 16;

struct SampleCycle {
    int32_t clockSelect;   // 0..3
    int32_t count;         // timer clock periods per sample, 1..MAX_CYCLE_COUNT
    int32_t achievedRate;  // samples per second the setting really gives
};

// The timer setting for a rate: rates above MAX_SAMPLE_RATE_HZ are taken as that maximum; the
// fastest clock whose count fits is chosen, else the slowest with the count capped. The count is
// rounded down, so the achieved rate is not below the request unless the count is capped.
// No setting for a rate of 0 or less.
std::optional<SampleCycle> ChooseSampleCycle(int32_t rate);

// Programs a channel's sample timer for *rate and replaces *rate with the rate achieved.
// Returns 0, ERR_BAD_RATE (no module call, *rate untouched) when rate is missing or not positive,
// or the failing status of ORTX_DASetCycle (then *rate holds the request, lowered to the maximum).
int32_t SetSampleCycle(DeviceHandle handle, int32_t channel, int32_t* rate);
