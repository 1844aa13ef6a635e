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

// The sample rate to ask the timer for to play hertz. The timer rounds its count down, so the
// frequency shown can lie above hertz and, asked again, get a smaller count; when the next slower
// count on the same clock shows exactly hertz, that setting (also the nearer one) is asked for.
int32_t TimerRateFor(int32_t hertz)
{
    const int32_t requested = hertz * SAMPLES_PER_PERIOD;
    const std::optional<SampleCycle> cycle = ChooseSampleCycle(requested);
    if (!cycle || RateToHertz(cycle->achievedRate) == hertz || cycle->count == MAX_CYCLE_COUNT)
        return requested;
    const int32_t slower = TimerClockHz(cycle->clockSelect) / (cycle->count + 1);
    return RateToHertz(slower) == hertz ? slower : requested;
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
    int32_t rate = TimerRateFor(hertz);
    const int32_t cycleStatus = SetSampleCycle(handle, channel, &rate);
    const int32_t stopStatus = SwitchOff(handle, channel, mask);
    *frequency = cycleStatus == 0 ? RateToHertz(rate) : hertz;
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

    int32_t rate = TimerRateFor(hertz);
    const int32_t cycleStatus = SetSampleCycle(handle, channel, &rate);
    if (cycleStatus != 0) {
        *frequency = hertz;
        return cycleStatus;
    }

    const uint32_t buffer = SampleBufferAddress(channel);
    ORTX_DAStop(handle, mask);  // a channel that is not running may refuse; the new setup follows
    int32_t status = ORTX_PortBWrite(handle, buffer, table.data(), SAMPLES_PER_PERIOD, 1, 0);
    if (status == 0)
        status = ORTX_DASetParm(handle, channel, buffer, SAMPLES_PER_PERIOD, 1);
    *frequency = RateToHertz(rate);
    if (status == 0)
        ORTX_DAStart(handle, mask);  // status not examined: the timer and table it needs were just accepted
    return status;
}

int32_t SetChannelTimer(DeviceHandle handle, int32_t channel, int32_t frequency)
{
    int32_t rate = TimerRateFor(std::clamp(frequency, 1, MAX_FREQUENCY_HZ));
    return SetSampleCycle(handle, channel & 1, &rate);
}

int32_t AchievedFrequency(int32_t frequency)
{
    const int32_t hertz = std::clamp(frequency, 0, MAX_FREQUENCY_HZ);
    if (hertz == 0)
        return 0;
    const std::optional<SampleCycle> cycle = ChooseSampleCycle(TimerRateFor(hertz));
    return cycle ? RateToHertz(cycle->achievedRate) : hertz;
}
