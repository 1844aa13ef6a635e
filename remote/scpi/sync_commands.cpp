// Two channels in step: PHASe, PHASe:SYNChronize and FREQuency:COUPle.
#include "remote_instrument.h"

#include "command_table.h"
#include "param_reading.h"
#include "units.h"

#include <cmath>
#include <cstdio>

namespace scpi {

namespace {

// The phase is kept in whole samples of the period, so this is the finest step that can be set.
constexpr double DEGREES_PER_SAMPLE = 360.0 / SAMPLES_PER_PERIOD;
constexpr double MAX_PHASE_DEGREES = 360.0;

// Writes one decimal and drops it when zero: 90.0 becomes 90, while 22.5 stays.
std::string Degrees(int32_t steps)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", steps * DEGREES_PER_SAMPLE);
    std::string degrees = text;
    if (degrees.size() > 2 && degrees.compare(degrees.size() - 2, 2, ".0") == 0)
        degrees.resize(degrees.size() - 2);
    return degrees;
}

// Bit n stands for channel n, the form ORTX_DAStart takes: only channel 1 on gives 2.
uint8_t ChannelsOn(const ChannelModel& model)
{
    uint8_t mask = 0;
    for (int32_t channel = 0; channel < CHANNEL_COUNT; ++channel)
        if (model.Channel(channel).output)
            mask = static_cast<uint8_t>(mask | (1u << channel));
    return mask;
}

constexpr uint8_t BOTH_CHANNELS = (1u << CHANNEL_COUNT) - 1;

}  // namespace

// The phase is rounded to the nearest sample, so a query may answer a slightly different angle
// from the one sent.
int RemoteInstrument::Phase(const Call& call)
{
    const ChannelSetting& setting = model_.Channel(call.channel);
    if (call.unit.query) {
        call.answers.push_back(Degrees(setting.phase));
        return 0;
    }
    double degrees = 0.0;
    if (const int error = ReadNumeric(call.unit.params.front(), Unit::Degree, degrees); error != 0)
        return error;
    // The negated comparison also refuses NaN.
    if (!(std::fabs(degrees) <= MAX_PHASE_DEGREES))
        return ERR_DATA_OUT_OF_RANGE;
    const auto steps = static_cast<int32_t>(std::lround(degrees / DEGREES_PER_SAMPLE));
    ChannelSetting wanted = setting;
    // The remainder keeps the sign of steps in C++, so a period is added and the remainder taken
    // again. One step back becomes SAMPLES_PER_PERIOD - 1, and both 360 and -360 degrees become 0.
    wanted.phase = ((steps % SAMPLES_PER_PERIOD) + SAMPLES_PER_PERIOD) % SAMPLES_PER_PERIOD;
    return ChangeChannel(call.channel, wanted, false);
}

// Puts the playing channels in step: both are stopped, each one that is on gets its timer, table
// and buffer settings again, and a single start call sets them off together. With no output on
// there is nothing to align, and the module is not needed.
int RemoteInstrument::PhaseSynchronize(const Call&)
{
    const uint8_t on = ChannelsOn(model_);
    if (on == 0)
        return 0;
    if (!NeedModule())
        return 0;
    const DeviceHandle handle = model_.Handle();
    ORTX_DAStop(handle, BOTH_CHANNELS);
    for (int32_t channel = 0; channel < CHANNEL_COUNT; ++channel) {
        if (!(on & (1u << channel)))
            continue;
        SampleTable table;
        model_.PlayedTable(channel, table);
        const uint32_t buffer = SampleBufferAddress(channel);
        // Each step runs only if the one before succeeded, so status holds the first failure.
        int32_t status = SetChannelTimer(handle, channel, model_.Channel(channel).frequency);
        if (status == 0)
            status = ORTX_PortBWrite(handle, buffer, table.data(), SAMPLES_PER_PERIOD, 1, 0);
        if (status == 0)
            status = ORTX_DASetParm(handle, channel, buffer, SAMPLES_PER_PERIOD, 1);
        if (status != 0) {
            errors_.Push(ERR_HARDWARE, "module status " + std::to_string(status));
            return 0;
        }
    }
    ORTX_DAStart(handle, on);
    return 0;
}

// Switching on gives every channel the frequency of channel 0 at once. Switching off only clears
// the flag, and the channels keep the frequencies they have.
int RemoteInstrument::FrequencyCouple(const Call& call)
{
    if (call.unit.query) {
        call.answers.push_back(coupled_ ? "1" : "0");
        return 0;
    }
    bool on = false;
    if (const int error = ReadBoolean(call.unit.params.front(), on); error != 0)
        return error;
    coupled_ = on;
    if (on)
        return SetCoupledFrequency(model_.Channel(0).frequency);
    return 0;
}

// Gives all channels one frequency. With every output off only the model changes, so this works
// without a module. Otherwise both channels are stopped, both timers set, and the outputs that
// were on started again by one call, which keeps them in step.
int RemoteInstrument::SetCoupledFrequency(int32_t hertz)
{
    const uint8_t on = ChannelsOn(model_);
    if (on == 0) {
        for (int32_t channel = 0; channel < CHANNEL_COUNT; ++channel) {
            ChannelSetting setting = model_.Channel(channel);
            setting.frequency = hertz;
            setting.achieved = AchievedFrequency(hertz);
            model_.Store(channel, setting);
        }
        return 0;
    }
    if (!NeedModule())
        return 0;
    const DeviceHandle handle = model_.Handle();
    ORTX_DAStop(handle, BOTH_CHANNELS);
    int failure = 0;
    for (int32_t channel = 0; channel < CHANNEL_COUNT; ++channel) {
        if (const int32_t status = SetChannelTimer(handle, channel, hertz); status != 0) {
            // Keeps the first failure and goes on, so the other channel still gets its frequency
            // and the outputs are started again. Statuses 5 and then 7 are reported as 5.
            failure = failure != 0 ? failure : status;
            continue;
        }
        // Reached only when the timer took the frequency; after a failure the model keeps the
        // channel's old one.
        ChannelSetting setting = model_.Channel(channel);
        setting.frequency = hertz;
        setting.achieved = AchievedFrequency(hertz);
        model_.Store(channel, setting);
    }
    // Starts only the channels that were on before, although both were stopped and set.
    ORTX_DAStart(handle, on);
    if (failure != 0)
        errors_.Push(ERR_HARDWARE, "module status " + std::to_string(failure));
    return 0;
}

}  // namespace scpi
