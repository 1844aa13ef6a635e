// Reading the parameters the commands share: keywords, frequencies, booleans, register masks
// and table names. Each returns 0 or the error to report.
#pragma once

#include "program_parser.h"

#include <cstdint>
#include <string>

namespace scpi {

bool Matches(const std::string& word, const char* longForm, const char* shortForm);
// Character data in either form.
bool IsCharacter(const Param& param, const char* longForm, const char* shortForm);
// MIN, MAX or DEF as the frequency it names; false for any other parameter.
bool NamedFrequency(const Param& param, int32_t& hertz);
// A frequency with its suffix, or MIN/MAX/DEF, in whole hertz (rounded half away from zero).
int ReadFrequency(const Param& param, int64_t& hertz);
// ON, OFF, or a number that rounds to zero (OFF) or anything else (ON).
int ReadBoolean(const Param& param, bool& on);
// A register mask 0..highest, rounded.
int ReadMask(const Param& param, int64_t highest, int64_t& mask);
// A table's name, as character data or a string, in upper case; ERR_ILLEGAL_PARAMETER unless it
// is a valid user table name (builtIn: or one of the built-in names).
int ReadTableName(const Param& param, bool builtIn, std::string& name);

}  // namespace scpi
