// The instrument's user tables: up to MAX_USER_TABLES named tables, each kept as the 100 bytes a
// channel plays, in the order they were defined. Also how a table's points become those bytes,
// and how a block of float32 values is read.
//
// Resampling: exactly SAMPLES_PER_PERIOD points are taken as given. Any other count N is one
// period: byte i is the table at position i*N/100, interpolated linearly between its neighbouring
// points (the last point joined to the first). Values -1..+1 become codes as
// floor((v + 1) * 127.5 + 0.5) after interpolation; codes 0..255 are interpolated as given and
// rounded as floor(c + 0.5).
#pragma once

#include "wave_table.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace scpi {

constexpr std::size_t MIN_TABLE_POINTS = 2;
constexpr std::size_t MAX_TABLE_POINTS = 16384;
constexpr std::size_t MAX_USER_TABLES = 16;
constexpr std::size_t MAX_TABLE_NAME = 12;

// The built-in tables' names as DATA:CATalog? lists them, in its order.
extern const char* const BUILT_IN_TABLES[4];

// 1 to 12 characters, a letter first, then letters, digits or '_'; not a built-in name.
// Compared in upper case, as the instrument keeps names.
bool IsUserTableName(const std::string& upperName);

// Values -1..+1 (checked by the caller) as the 100 bytes.
SampleTable TableFromValues(const std::vector<double>& values);
// Codes 0..255 (checked by the caller) as the 100 bytes.
SampleTable TableFromCodes(const std::vector<double>& codes);

// IEEE float32 values from a block, big-endian unless swapped (little-endian); false when its
// length is not a whole number of values.
bool ReadFloatBlock(std::string_view bytes, bool swapped, std::vector<double>& values);

class UserTables {
public:
    // Defines or redefines a table; false when a new one would be past MAX_USER_TABLES.
    bool Define(const std::string& name, const SampleTable& table);
    const SampleTable* Find(const std::string& name) const;
    bool Delete(const std::string& name);
    // Names in the order defined.
    std::vector<std::string> Names() const;

private:
    struct Entry {
        std::string name;
        SampleTable table;
    };
    std::vector<Entry> entries_;
};

}  // namespace scpi
