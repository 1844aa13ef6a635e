/*
 * Drives the two output channels and keeps the setting each one ended up with. Play builds a
 * phase-rotated table, hands it to the module and, only on status 0, records the result through
 * Store. PlayedTable builds its table by the same helper, so both agree.
 */
#include "channel_model.h"

#include "wave_table.h"

#include <algorithm>

namespace {

bool IsWaveform(int32_t kind)
{
    return kind == WAVE_SQUARE || kind == WAVE_SAWTOOTH || kind == WAVE_TRIANGLE || kind == WAVE_SINE ||
           kind == WAVE_ARBITRARY;
}

// The table a setting plays, rotated by its phase; false for a kind that has none.
bool TableOf(const ChannelSetting& setting, const SampleTable& userTable, SampleTable& table)
{
    if (setting.kind == WAVE_ARBITRARY)
        table = userTable;
    else if (!BuildWaveTable(setting.kind, table))
        return false;
    // Rotates the copy, so the user table stays unrotated and phase never accumulates over calls.
    table = RotatedTable(table, setting.phase);
    return true;
}

}

ChannelSetting DefaultChannelSetting()
{
    return {WAVE_SINE, DEFAULT_FREQUENCY_HZ, AchievedFrequency(DEFAULT_FREQUENCY_HZ), false};
}

ChannelModel::ChannelModel(const DeviceHandle& handle) : handle_(handle), channels_{DefaultChannelSetting(), DefaultChannelSetting()}
{
}

int32_t ChannelModel::Play(int32_t channel, int32_t kind, int32_t* frequency, KeptFrequency kept)
{
    channel &= 1;
    // Read first, because the output call overwrites *frequency.
    const int32_t request = frequency != nullptr ? *frequency : 0;
    ChannelSetting played = channels_[channel];
    played.kind = kind;
    SampleTable table;
    const int32_t status = TableOf(played, userTables_[channel], table)
                               ? SetTableOutput(handle_, channel, table, frequency)
                               : SetWaveOutput(handle_, channel, kind, frequency);
    if (status != 0)
        return status;
    // Starts from the stored setting, not played, whose kind may be a stop request.
    ChannelSetting setting = channels_[channel];
    if (IsWaveform(kind))
        setting.kind = kind;
    setting.output = IsWaveform(kind) && *frequency > 0;
    if (request > 0) {
        // If 3000 comes back as 3012, Request keeps 3000 and Shown keeps 3012.
        setting.frequency = std::min(kept == KeptFrequency::Shown ? *frequency : request, MAX_FREQUENCY_HZ);
        setting.achieved = setting.output ? *frequency : AchievedFrequency(setting.frequency);
    }
    Store(channel, setting);
    return status;
}

void ChannelModel::Store(int32_t channel, const ChannelSetting& setting)
{
    channels_[channel & 1] = setting;
    // Advances even when the new setting equals the old.
    ++revisions_[channel & 1];
}

bool ChannelModel::PlayedTable(int32_t channel, SampleTable& table) const
{
    return TableOf(channels_[channel & 1], userTables_[channel & 1], table);
}
