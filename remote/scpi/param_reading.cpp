/*
 * Converts parsed parameters into the values that command handlers use. Keywords are tried before
 * numbers, because ReadNumeric handles the numeric route and its errors are passed on, apart from
 * one that ReadBoolean changes. Results go out through reference arguments, and the return value
 * tells whether they may be used.
 */
#include "param_reading.h"

#include "channel_model.h"
#include "error_queue.h"
#include "units.h"
#include "user_tables.h"

#include <cmath>

namespace scpi {

// Compares exactly: the parser has already put character data in upper case, so the forms must be
// given in upper case too.
bool Matches(const std::string& word, const char* longForm, const char* shortForm)
{
    return word == longForm || word == shortForm;
}

bool IsCharacter(const Param& param, const char* longForm, const char* shortForm)
{
    return param.kind == ParamKind::Character && Matches(param.text, longForm, shortForm);
}

bool NamedFrequency(const Param& param, int32_t& hertz)
{
    if (IsCharacter(param, "MINIMUM", "MIN"))
        hertz = MIN_FREQUENCY_HZ;
    else if (IsCharacter(param, "MAXIMUM", "MAX"))
        hertz = MAX_FREQUENCY_HZ;
    else if (IsCharacter(param, "DEFAULT", "DEF"))
        hertz = DEFAULT_FREQUENCY_HZ;
    else
        return false;
    return true;
}

int ReadFrequency(const Param& param, int64_t& hertz)
{
    if (int32_t named = 0; NamedFrequency(param, named)) {
        hertz = named;
        return 0;
    }
    double value = 0.0;
    if (const int error = ReadNumeric(param, Unit::Hertz, value); error != 0)
        return error;
    return RoundInRange(value, MIN_FREQUENCY_HZ, MAX_FREQUENCY_HZ, hertz);
}

int ReadBoolean(const Param& param, bool& on)
{
    if (IsCharacter(param, "ON", "ON") || IsCharacter(param, "OFF", "OFF")) {
        on = param.text == "ON";
        return 0;
    }
    double value = 0.0;
    // A word other than ON or OFF is the right type with a wrong value, so the type error becomes
    // an illegal parameter.
    if (const int error = ReadNumeric(param, Unit::None, value); error != 0)
        return (error == ERR_DATA_TYPE && param.kind == ParamKind::Character) ? ERR_ILLEGAL_PARAMETER : error;
    // An overlong number such as a long #H literal can reach infinity, which is neither on nor
    // off.
    if (!std::isfinite(value))
        return ERR_DATA_OUT_OF_RANGE;
    // 0.4 rounds to 0 and means off; 0.5 and -0.5 round away from zero and mean on.
    on = std::round(value) != 0.0;
    return 0;
}

int ReadMask(const Param& param, int64_t highest, int64_t& mask)
{
    double value = 0.0;
    if (const int error = ReadNumeric(param, Unit::None, value); error != 0)
        return error;
    return RoundInRange(value, 0, highest, mask);
}

// The name is overwritten even when the result is an error, so use it only after 0.
int ReadTableName(const Param& param, bool builtIn, std::string& name)
{
    name.clear();
    if (param.kind != ParamKind::Character && param.kind != ParamKind::String)
        return ERR_ILLEGAL_PARAMETER;
    // Strings keep the case they were sent in, unlike character data, so they are folded here
    // before comparing.
    for (const char c : param.text)
        name += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    if (IsUserTableName(name))
        return 0;
    if (builtIn)
        for (const char* table : BUILT_IN_TABLES)
            if (name == table)
                return 0;
    return ERR_ILLEGAL_PARAMETER;
}

}  // namespace scpi
