// Reading a numeric parameter as IEEE 488.2 and SCPI write it: a decimal or non-decimal number,
// optionally followed by a suffix, or the keywords INF, NINF and NAN. A suffix is a unit with an
// SI multiplier in front, or the multiplier alone: every spelling a unit accepts is listed in
// units.cpp. MHZ is megahertz, as SCPI has it; M alone is milli and MA mega.
#pragma once

#include "program_parser.h"

#include <cstdint>

namespace scpi {

enum class Unit { None,
                  Hertz,
                  Second,
                  Degree };

// The value of param in the unit's base (hertz, seconds, degrees), INF/NINF/NAN as infinities and NaN. Returns 0,
// or ERR_DATA_TYPE for a string or other character data, ERR_INVALID_SUFFIX for a suffix the
// unit does not have, ERR_SUFFIX_NOT_ALLOWED for any suffix when the unit is None.
int ReadNumeric(const Param& param, Unit unit, double& value);

// Rounds to a whole number, half away from zero, and checks lowest..highest; returns 0, or
// ERR_DATA_OUT_OF_RANGE (also for infinities and NaN).
int RoundInRange(double value, int64_t lowest, int64_t highest, int64_t& whole);

}  // namespace scpi
