/*
 * Turns a requested sample rate into a clock select and count, and programs a channel's timer with
 * them. ChooseSampleCycle does the arithmetic; SetSampleCycle sends its result to the module.
 */
#include "sample_clock.h"

#include "module_map.h"

#include <algorithm>

static_assert(MAX_SAMPLE_RATE_HZ <= TimerClockHz(0), "the fastest rate needs a count of at least 1");

std::optional<SampleCycle> ChooseSampleCycle(int32_t rate)
{
    if (rate <= 0)
        return std::nullopt;
    rate = std::min(rate, MAX_SAMPLE_RATE_HZ);

    const int32_t slowest = CLOCK_SELECT_COUNT - 1;
    // Takes the first clock whose count fits: at 100 Hz the counts are 250,000, 125,000 and then
    // 62,500, so select 2 is used.
    for (int32_t select = 0; select < slowest; ++select) {
        const int32_t count = TimerClockHz(select) / rate;
        if (count <= MAX_CYCLE_COUNT)
            return SampleCycle{select, count, TimerClockHz(select) / count};
    }
    const int32_t count = std::min(TimerClockHz(slowest) / rate, MAX_CYCLE_COUNT);
    return SampleCycle{slowest, count, TimerClockHz(slowest) / count};
}

int32_t SetSampleCycle(DeviceHandle handle, int32_t channel, int32_t* rate)
{
    if (rate == nullptr)
        return ERR_BAD_RATE;
    const std::optional<SampleCycle> cycle = ChooseSampleCycle(*rate);
    if (!cycle)
        return ERR_BAD_RATE;
    *rate = std::min(*rate, MAX_SAMPLE_RATE_HZ);

    // The largest count, 65,536, fits the 16-bit argument as 0xFFFF.
    const uint16_t countMinusOne = static_cast<uint16_t>((cycle->count - 1) & 0xFFFF);
    const int32_t status = ORTX_DASetCycle(handle, channel, countMinusOne, cycle->clockSelect);
    if (status == 0)
        *rate = cycle->achievedRate;
    return status;
}
