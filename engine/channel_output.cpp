#include "channel_output.h"

#include "module_map.h"

#include <algorithm>

namespace {

static_assert(int64_t(MAX_FREQUENCY_HZ) * SAMPLES_PER_PERIOD == MAX_SAMPLE_RATE_HZ,
              "the highest frequency asks the timer for its highest rate");

// A sample rate as hertz to show, rounded half up.
int32_t RateToHertz(int32_t rate)
{
    return static_cast<int32_t>(rate * 0.01 + 0.5);
}

// Stops the channel and, once it is stopped, lets its output settle at the lowest level.
int32_t SwitchOff(DeviceHandle handle, int32_t channel, uint8_t mask)
{
    const int32_t status = ORTX_DAStop(handle, mask);
    if (status == 0)
        ORTX_PortWrite8(handle, DaDataRegister(channel), 0);
    return status;
}

}

int32_t SetWaveOutput(DeviceHandle handle, int32_t channel, int32_t kind, int32_t* frequency)
{
    if (frequency == nullptr)
        return ERR_BAD_RATE;
    if (SampleTable table; BuildWaveTable(kind, table))
        return SetTableOutput(handle, channel, table, frequency);
    channel &= 1;
    const uint8_t mask = static_cast<uint8_t>(1u << channel);
    const int32_t hertz = std::clamp(*frequency, 0, MAX_FREQUENCY_HZ);

    // The timer refuses a rate of 0; the channel must still go off rather than keep playing.
    if (hertz == 0) {
        *frequency = 0;
        return SwitchOff(handle, channel, mask);
    }

    // No table: a stop request, which must stop even when the timer failed.
    int32_t rate = hertz * SAMPLES_PER_PERIOD;
    const int32_t cycleStatus = SetSampleCycle(handle, channel, &rate);
    const int32_t stopStatus = SwitchOff(handle, channel, mask);
    *frequency = RateToHertz(rate);
    return cycleStatus != 0 ? cycleStatus : stopStatus;
}

int32_t SetTableOutput(DeviceHandle handle, int32_t channel, const SampleTable& table, int32_t* frequency)
{
    if (frequency == nullptr)
        return ERR_BAD_RATE;
    channel &= 1;
    const uint8_t mask = static_cast<uint8_t>(1u << channel);
    const int32_t hertz = std::clamp(*frequency, 0, MAX_FREQUENCY_HZ);
    if (hertz == 0) {
        *frequency = 0;
        return SwitchOff(handle, channel, mask);
    }

    int32_t rate = hertz * SAMPLES_PER_PERIOD;
    const int32_t cycleStatus = SetSampleCycle(handle, channel, &rate);
    if (cycleStatus != 0) {
        *frequency = RateToHertz(rate);
        return cycleStatus;
    }

    const uint32_t buffer = SampleBufferAddress(channel);
    ORTX_DAStop(handle, mask);   // a channel that is not running may refuse; the new setup follows
    int32_t status = ORTX_PortBWrite(handle, buffer, table.data(), SAMPLES_PER_PERIOD, 1, 0);
    if (status == 0)
        status = ORTX_DASetParm(handle, channel, buffer, SAMPLES_PER_PERIOD, 1);
    *frequency = RateToHertz(rate);
    if (status == 0)
        ORTX_DAStart(handle, mask);   // status not examined: the timer and table it needs were just accepted
    return status;
}

int32_t AchievedFrequency(int32_t frequency)
{
    const int32_t hertz = std::clamp(frequency, 0, MAX_FREQUENCY_HZ);
    if (hertz == 0)
        return 0;
    const std::optional<SampleCycle> cycle = ChooseSampleCycle(hertz * SAMPLES_PER_PERIOD);
    return cycle ? RateToHertz(cycle->achievedRate) : RateToHertz(hertz * SAMPLES_PER_PERIOD);
}
