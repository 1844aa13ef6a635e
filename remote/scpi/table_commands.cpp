// The instrument's user tables: DATA:ARBitrary[:DAC], DATA:CATalog?, DATA:DELete[:ALL],
// FUNCtion:ARBitrary and FORMat:BORDer.
#include "remote_instrument.h"

#include "command_table.h"
#include "param_reading.h"
#include "units.h"

#include <cmath>

namespace scpi {

namespace {

std::string Quoted(const std::string& name)
{
    return '"' + name + '"';
}

// The points of a table: numbers after the name, or one block (float32 or one byte a point).
int ReadPoints(const ProgramUnit& unit, bool dac, bool swapped, std::vector<double>& points)
{
    // The name is counted in paramCount, so the caller must have made sure there is at least one
    // parameter; zero would wrap around.
    const std::size_t count = unit.paramCount - 1;
    if (count >= 1 && unit.params[1].kind == ParamKind::Block) {
        if (count > 1)
            return ERR_PARAMETER_NOT_ALLOWED;
        const std::string& bytes = unit.params[1].text;
        // The cast matters where char is signed: byte 0xFF would otherwise become -1 and fail the
        // range check instead of being code 255.
        if (dac)
            for (const char byte : bytes)
                points.push_back(static_cast<uint8_t>(byte));
        else if (!ReadFloatBlock(bytes, swapped, points))
            return ERR_INVALID_BLOCK;
    } else {
        // Refuses an overlong list by its count, before any number is read.
        if (count > MAX_TABLE_POINTS)
            return ERR_TOO_MUCH_DATA;
        for (std::size_t i = 1; i < unit.params.size(); ++i) {
            if (unit.params[i].kind == ParamKind::Block)
                return ERR_DATA_TYPE;
            double value = 0.0;
            if (const int error = ReadNumeric(unit.params[i], Unit::None, value); error != 0)
                return error;
            points.push_back(value);
        }
    }
    // Checked after both ways of reading, since the number of points in a block is known only once
    // it is unpacked.
    if (points.size() < MIN_TABLE_POINTS)
        return ERR_MISSING_PARAMETER;
    if (points.size() > MAX_TABLE_POINTS)
        return ERR_TOO_MUCH_DATA;
    // ReadNumeric lets INF, NINF and NAN through, and a float block can hold them too, so this
    // range check is what keeps them out of a table.
    const double lowest = dac ? 0.0 : -1.0;
    const double highest = dac ? 255.0 : 1.0;
    for (const double point : points)
        if (!(point >= lowest && point <= highest))  // NaN too
            return ERR_DATA_OUT_OF_RANGE;
    return 0;
}

}  // namespace

int RemoteInstrument::DataArbitrary(const Call& call)
{
    return DefineTable(call, false);
}

int RemoteInstrument::DataArbitraryDac(const Call& call)
{
    return DefineTable(call, true);
}

// Stores a table under a name, and replaces the samples wherever that name is selected. Name and
// points are read in full before anything is stored, so a bad parameter leaves an existing table
// as it was.
int RemoteInstrument::DefineTable(const Call& call, bool dac)
{
    std::string name;
    if (const int error = ReadTableName(call.unit.params.front(), false, name); error != 0)
        return error;
    std::vector<double> points;
    if (const int error = ReadPoints(call.unit, dac, swappedBlocks_, points); error != 0)
        return error;
    const SampleTable table = dac ? TableFromCodes(points) : TableFromValues(points);
    if (!tables_.Define(name, table))
        return ERR_OUT_OF_MEMORY;
    for (int32_t channel = 0; channel < CHANNEL_COUNT; ++channel) {
        // A channel that selected this name gets the new samples even while it plays another
        // waveform, ready for when it turns to the arbitrary one. Only a channel with its output
        // on and the arbitrary waveform is set again now.
        if (arbName_[channel] != name)
            continue;
        model_.SetUserTable(channel, table);
        const ChannelSetting& setting = model_.Channel(channel);
        if (setting.kind == WAVE_ARBITRARY && setting.output)
            ChangeChannel(channel, setting, true);
    }
    return 0;
}

// Lists the built-in names first, then the user's, as quoted names separated by commas. The second
// loop puts a comma before each name, which relies on at least one built-in name standing in
// front.
int RemoteInstrument::DataCatalog(const Call& call)
{
    std::string list;
    for (const char* name : BUILT_IN_TABLES)
        list += (list.empty() ? "" : ",") + Quoted(name);
    for (const std::string& name : tables_.Names())
        list += "," + Quoted(name);
    call.answers.push_back(list);
    return 0;
}

// A table is in use when a channel's waveform is the arbitrary one and the name is selected there,
// even with the output off. A name merely selected under another waveform does not count.
bool RemoteInstrument::TableInUse(const std::string& name) const
{
    for (int32_t channel = 0; channel < CHANNEL_COUNT; ++channel)
        if (model_.Channel(channel).kind == WAVE_ARBITRARY && arbName_[channel] == name)
            return true;
    return false;
}

int RemoteInstrument::DataDelete(const Call& call)
{
    std::string name;
    if (const int error = ReadTableName(call.unit.params.front(), false, name); error != 0)
        return error;
    if (tables_.Find(name) == nullptr)
        return ERR_ILLEGAL_PARAMETER;
    if (TableInUse(name))
        return ERR_SETTINGS_CONFLICT;
    tables_.Delete(name);
    // Channels that selected the name without using it forget it. Otherwise their query would
    // still name a deleted table, and a later table of the same name would be taken up by them
    // unasked.
    for (std::string& selected : arbName_)
        if (selected == name)
            selected.clear();
    return 0;
}

// Deletes what it can: a table in use is skipped and the rest still go. However many are skipped,
// the settings conflict is returned once, at the end.
int RemoteInstrument::DataDeleteAll(const Call&)
{
    int error = 0;
    for (const std::string& name : tables_.Names()) {
        if (TableInUse(name)) {
            error = ERR_SETTINGS_CONFLICT;
            continue;
        }
        tables_.Delete(name);
        for (std::string& selected : arbName_)
            if (selected == name)
                selected.clear();
    }
    return error;
}

// Selects the table for the channel's arbitrary waveform without switching to that waveform. If
// the channel already plays it, the output changes at once; otherwise the samples wait in the
// model.
int RemoteInstrument::FunctionArbitrary(const Call& call)
{
    if (call.unit.query) {
        call.answers.push_back(Quoted(arbName_[call.channel]));
        return 0;
    }
    std::string name;
    if (const int error = ReadTableName(call.unit.params.front(), false, name); error != 0)
        return error;
    const SampleTable* table = tables_.Find(name);
    // Checked before anything is assigned, so an unknown name leaves the earlier selection in
    // place.
    if (table == nullptr)
        return ERR_ILLEGAL_PARAMETER;
    arbName_[call.channel] = name;
    model_.SetUserTable(call.channel, *table);
    const ChannelSetting& setting = model_.Channel(call.channel);
    if (setting.kind == WAVE_ARBITRARY && setting.output)
        return ChangeChannel(call.channel, setting, true);
    return 0;
}

// Applies to float blocks read from now on. Tables already stored stay as they are, and DAC blocks
// have one byte a point and so no byte order.
int RemoteInstrument::ByteOrder(const Call& call)
{
    if (call.unit.query) {
        call.answers.push_back(swappedBlocks_ ? "SWAP" : "NORM");
        return 0;
    }
    const Param& param = call.unit.params.front();
    if (IsCharacter(param, "NORMAL", "NORM"))
        swappedBlocks_ = false;
    else if (IsCharacter(param, "SWAPPED", "SWAP"))
        swappedBlocks_ = true;
    else
        return ERR_ILLEGAL_PARAMETER;
    return 0;
}

}  // namespace scpi
