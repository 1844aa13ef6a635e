/*
 * Turns a parsed numeric parameter into a value in its unit's base, and rounds values to whole
 * numbers within limits. Suffixes and special keywords are looked up in two constant tables, so a
 * new spelling is a new table row. Both functions return 0 or an error code, and write their
 * result only on success.
 */
#include "units.h"

#include "error_queue.h"

#include <cmath>
#include <limits>

namespace scpi {

namespace {

// One accepted spelling for one unit. The same multiplier is listed again for each unit that takes
// it.
struct Suffix {
    const char* spelling;
    Unit unit;
    double multiplier;
};

// F and A alone are the farad and the ampere, so they are no multiplier without a unit.
const Suffix SUFFIXES[] = {
    {"HZ", Unit::Hertz, 1.0},
    {"EXHZ", Unit::Hertz, 1e18},
    {"EX", Unit::Hertz, 1e18},
    {"PEHZ", Unit::Hertz, 1e15},
    {"PE", Unit::Hertz, 1e15},
    {"THZ", Unit::Hertz, 1e12},
    {"T", Unit::Hertz, 1e12},
    {"GHZ", Unit::Hertz, 1e9},
    {"G", Unit::Hertz, 1e9},
    {"MAHZ", Unit::Hertz, 1e6},
    {"MA", Unit::Hertz, 1e6},
    {"MHZ", Unit::Hertz, 1e6},  // megahertz: SCPI's exception to M for milli
    {"KHZ", Unit::Hertz, 1e3},
    {"K", Unit::Hertz, 1e3},
    {"M", Unit::Hertz, 1e-3},
    {"UHZ", Unit::Hertz, 1e-6},
    {"U", Unit::Hertz, 1e-6},
    {"NHZ", Unit::Hertz, 1e-9},
    {"N", Unit::Hertz, 1e-9},
    {"PHZ", Unit::Hertz, 1e-12},
    {"P", Unit::Hertz, 1e-12},
    {"FHZ", Unit::Hertz, 1e-15},
    {"AHZ", Unit::Hertz, 1e-18},
    {"S", Unit::Second, 1.0},
    {"KS", Unit::Second, 1e3},
    {"MS", Unit::Second, 1e-3},
    {"US", Unit::Second, 1e-6},
    {"NS", Unit::Second, 1e-9},
    {"DEG", Unit::Degree, 1.0},
};

struct Special {
    const char* keyword;
    double value;
};
const Special SPECIAL_VALUES[] = {
    {"INF", std::numeric_limits<double>::infinity()},
    {"NINF", -std::numeric_limits<double>::infinity()},
    {"NAN", std::numeric_limits<double>::quiet_NaN()},
};

}  // namespace

// INF, NINF and NAN are accepted for every unit, None included, so callers have to check the range
// themselves.
int ReadNumeric(const Param& param, Unit unit, double& value)
{
    if (param.kind == ParamKind::Character) {
        for (const Special& special : SPECIAL_VALUES) {
            if (param.text == special.keyword) {
                value = special.value;
                return 0;
            }
        }
        return ERR_DATA_TYPE;
    }
    if (param.kind != ParamKind::Number)
        return ERR_DATA_TYPE;
    // A bare number is already in the base unit.
    if (param.unit.empty()) {
        value = param.number;
        return 0;
    }
    if (unit == Unit::None)
        return ERR_SUFFIX_NOT_ALLOWED;
    for (const Suffix& suffix : SUFFIXES) {
        // Unit and spelling must both match: 10 KHZ read as hertz gives 10000, while S read as
        // hertz ends in ERR_INVALID_SUFFIX.
        if (suffix.unit == unit && param.unit == suffix.spelling) {
            value = param.number * suffix.multiplier;
            return 0;
        }
    }
    return ERR_INVALID_SUFFIX;
}

int RoundInRange(double value, int64_t lowest, int64_t highest, int64_t& whole)
{
    const double rounded = std::round(value);
    // The check comes before the cast, because converting NaN or an infinity to an integer is
    // undefined. Rounding comes before the check: with a highest of 10, 10.4 passes as 10 and 10.5
    // becomes 11 and fails.
    if (!(rounded >= static_cast<double>(lowest) && rounded <= static_cast<double>(highest)))
        return ERR_DATA_OUT_OF_RANGE;
    whole = static_cast<int64_t>(rounded);
    return 0;
}

}  // namespace scpi
