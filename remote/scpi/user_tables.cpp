/*
 * Turns a table's points into the fixed-size period of bytes and keeps the named results in a list
 * searched from the front. Both TableFrom functions share one resampler and differ only in how
 * they round to a byte. ReadFloatBlock supplies doubles without checking their range, and Define
 * takes a name as given, so those checks must come before the calls.
 */
#include "user_tables.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace scpi {

const char* const BUILT_IN_TABLES[4] = {"SIN", "SQU", "RAMP", "TRI"};

namespace {

bool IsLetter(char c)
{
    return c >= 'A' && c <= 'Z';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Point i of the period at position i*N/100, linear between neighbours, the last joined to the
// first; exactly 100 points are taken as given. `code` turns an interpolated value into a byte.
template <typename ToCode>
SampleTable Resample(const std::vector<double>& points, ToCode code)
{
    SampleTable table{};
    const std::size_t count = points.size();
    for (std::size_t i = 0; i < table.size(); ++i) {
        // Weights in hundredths, so a value halfway between two codes stays exactly halfway.
        const std::size_t scaled = i * count;
        // With 2 points, i = 75 gives scaled 150: index 1, remainder 50, so the byte lies halfway
        // between the last point and the first. With 1000 points it is points[10 * i] and the rest
        // are skipped, not averaged. `points` must not be empty, as i = 0 reads points[0].
        const std::size_t index = scaled / table.size();
        const auto after = static_cast<double>(scaled % table.size());
        const double period = static_cast<double>(table.size());
        const double value = after == 0.0 ? points[index]
                                          : (points[index] * (period - after) + points[(index + 1) % count] * after) / period;
        table[i] = code(value);
    }
    return table;
}

}  // namespace

bool IsUserTableName(const std::string& name)
{
    // The empty test comes first because front() needs a character.
    if (name.empty() || name.size() > MAX_TABLE_NAME || !IsLetter(name.front()))
        return false;
    for (const char c : name)
        if (!IsLetter(c) && !IsDigit(c) && c != '_')
            return false;
    for (const char* builtIn : BUILT_IN_TABLES)
        if (name == builtIn)
            return false;
    return true;
}

SampleTable TableFromValues(const std::vector<double>& values)
{
    // -1 gives 0, 0 gives 128 and +1 gives 255; a value outside the range or NaN would make the
    // cast undefined.
    return Resample(values, [](double v) { return static_cast<uint8_t>(std::floor((v + 1.0) * 127.5 + 0.5)); });
}

SampleTable TableFromCodes(const std::vector<double>& codes)
{
    return Resample(codes, [](double c) { return static_cast<uint8_t>(std::floor(c + 0.5)); });
}

bool ReadFloatBlock(std::string_view bytes, bool swapped, std::vector<double>& values)
{
    // On failure `values` keeps its old content; an empty block succeeds and leaves it empty.
    if (bytes.size() % 4 != 0)
        return false;
    values.clear();
    values.reserve(bytes.size() / 4);
    for (std::size_t at = 0; at < bytes.size(); at += 4) {
        uint32_t bits = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const std::size_t from = swapped ? at + 3 - i : at + i;
            // Builds the most significant byte first: 3F 80 00 00 becomes 1.0. The cast stops a
            // negative char from setting the higher bits.
            bits = (bits << 8) | static_cast<uint8_t>(bytes[from]);
        }
        float value = 0.0f;
        std::memcpy(&value, &bits, sizeof value);
        values.push_back(value);
    }
    return true;
}

bool UserTables::Define(const std::string& name, const SampleTable& table)
{
    // Searching before the limit check lets a table be redefined when the list is full, and it
    // keeps its place.
    for (Entry& entry : entries_) {
        if (entry.name == name) {
            entry.table = table;
            return true;
        }
    }
    if (entries_.size() >= MAX_USER_TABLES)
        return false;
    entries_.push_back({name, table});
    return true;
}

const SampleTable* UserTables::Find(const std::string& name) const
{
    // The pointer lasts only until a table is added or deleted, since either can move entries;
    // redefining changes the bytes behind it.
    for (const Entry& entry : entries_)
        if (entry.name == name)
            return &entry.table;
    return nullptr;
}

bool UserTables::Delete(const std::string& name)
{
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->name == name) {
            entries_.erase(it);
            return true;
        }
    }
    return false;
}

std::vector<std::string> UserTables::Names() const
{
    std::vector<std::string> names;
    for (const Entry& entry : entries_)
        names.push_back(entry.name);
    return names;
}

}  // namespace scpi
