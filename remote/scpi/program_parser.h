// Reads a program message line (IEEE 488.2 syntax as SCPI uses it) into message units:
//   line   := unit { ';' unit }
//   unit   := ['*' letters | [':'] mnemonic { ':' mnemonic }] ['?'] [white { param { ',' param } }]
//   param  := decimal number [suffix] | #H/#Q/#B non-decimal number | character data | quoted string
//           | definite-length block #<n><n digits: length><length bytes> | #0<bytes to the line's end>
// White space is any byte 0..32 except '\n'. Mnemonics keep their trailing digits apart as a
// numeric suffix. Nothing here knows the command tree.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace scpi {

struct Mnemonic {
    std::string name;  // upper case, without the numeric suffix
    int suffix = -1;   // -1 when none was given; 1000000 stands for any larger number
};

enum class ParamKind { Number,
                       Character,
                       String,
                       Block };

struct Param {
    ParamKind kind = ParamKind::Character;
    double number = 0.0;  // Number: the value as written, before any suffix
    std::string unit;     // Number: the suffix in upper case, empty when none
    std::string text;     // Character: upper case; String: the contents, quotes undoubled;
                          // Block: its bytes
};

struct ProgramUnit {
    bool common = false;  // "*IDN?" and the like; header[0] then holds "IDN"
    bool rooted = false;  // began with ':'
    bool query = false;   // header ended with '?'
    std::vector<Mnemonic> header;
    std::vector<Param> params;   // the first MAX_KEPT_PARAMS parameters
    std::size_t paramCount = 0;  // all parameters the unit has
};

// Parameters kept of one unit: a name and the most points a table takes, and one more to tell
// that there were too many. A longer list is read for its syntax and counted.
constexpr std::size_t MAX_KEPT_PARAMS = 16386;

// Splits a line at the semicolons that lie outside quoted strings and blocks. A line of white space only
// gives no unit; a final empty unit after a closing ';' is dropped.
std::vector<std::string_view> SplitUnits(std::string_view line);

// The bytes after the '#' at `at` that belong to a block starting there (its length digits and
// data, as far as the line holds them); 0 when no block starts there.
std::size_t BlockBytesAt(std::string_view line, std::size_t at);

// Parses one unit; returns 0, or ERR_SYNTAX (-102) or ERR_INVALID_BLOCK (-161: a block longer
// than the bytes that follow it) with unit left partly filled.
int ParseUnit(std::string_view text, ProgramUnit& unit);

}  // namespace scpi
