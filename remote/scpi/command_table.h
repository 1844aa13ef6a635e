// A row of the instrument's command table: a command's header, the forms it has with the type of
// their parameters, and the instrument's function that runs it.
#pragma once

#include "header_pattern.h"
#include "program_parser.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace scpi {

class RemoteInstrument;

// The forms a command has: a setting takes setMin..setMax parameters, a query at most queryMax.
struct Forms {
    bool set;
    bool query;
    std::size_t setMin;
    std::size_t setMax;
    std::size_t queryMax;
};
constexpr Forms SET_ONLY{true, false, 0, 0, 0};
constexpr Forms QUERY_ONLY{false, true, 0, 0, 0};
constexpr Forms SET_OR_QUERY{true, true, 0, 0, 0};
constexpr Forms ONE_VALUE{true, true, 1, 1, 0};           // set to one parameter, or asked
constexpr Forms RANGED_VALUE{true, true, 1, 1, 1};        // asked also for MIN, MAX or DEF
constexpr Forms SET_ONE{true, false, 1, 1, 0};            // set to one parameter, no query
constexpr Forms TABLE_DATA{true, false, 1, SIZE_MAX, 0};  // a name and its points (counted by the handler)

// What a command's parameters may be; anything else is -104 before its handler runs.
enum class ParamType {
    None,     // takes none
    Numeric,  // numbers, or character data its handler reads (MIN, MAX, ON, INF, ...)
    Keyword,  // character data only
    Name,     // a table's name: character data or a string
    Table,    // a name, then numbers, or one definite-length block
};

// One unit on its way to its handler.
struct Call {
    const ProgramUnit& unit;
    int32_t channel;  // 0-based, from the channel suffix
    int choice;       // the alternative taken at the header's first node that has several
    std::vector<std::string>& answers;
};

struct CommandRow {
    const char* text;
    Forms forms;
    ParamType type;
    int (RemoteInstrument::*handler)(const Call& call);
    HeaderPattern pattern;  // read from text when the table is made
};

// Returns 0 when the unit is a form the row has, with parameters it takes; else the error.
int CheckForms(const CommandRow& row, const ProgramUnit& unit);

}  // namespace scpi
