// A command's header as its row in the command table writes it, and matching a parsed header
// against it. Nodes are separated by ':'; capitals give the short form, the whole word the long
// form; `[...]` is a node that may be left out; `A|B` are alternatives at one node; a trailing
// `#` lets the node take the channel suffix (1..CHANNEL_COUNT, none meaning 1). A pattern that
// starts with '*' is a common command. Examples: "[SOURce#]:FREQuency[:CW|FIXed]",
// "STATus:OPERation|QUEStionable[:EVENt]", "*IDN".
#pragma once

#include "program_parser.h"

#include <string>
#include <string_view>
#include <vector>

namespace scpi {

struct PatternNode {
    struct Word {
        std::string longForm;   // upper case
        std::string shortForm;  // upper case
    };
    std::vector<Word> words;  // the alternatives
    bool optional = false;
    bool channelSuffix = false;
};

struct HeaderPattern {
    bool common = false;
    std::vector<PatternNode> nodes;
};

// Reads a pattern as written in the table. Patterns are the program's own: a malformed one is a
// programming fault and throws std::logic_error.
HeaderPattern ParsePattern(std::string_view text);

// What a header that matched a pattern said at each node of it.
struct HeaderMatch {
    struct Step {
        bool entered = false;  // written in the header, not implied
        int choice = 0;        // which alternative
        int suffix = -1;       // the numeric suffix written, -1 for none
    };
    std::vector<Step> steps;  // one per node of the pattern
    int channel = 1;          // the suffix of a channel node, 1 when none was given
    int choice = 0;           // the alternative taken at the first node that has several
};

// Matches header against pattern. suffixFault is set (never cleared) when a node matched by name
// but refused the suffix it was given.
bool MatchHeader(const HeaderPattern& pattern, const std::vector<Mnemonic>& header, HeaderMatch& match,
                 bool& suffixFault);

// Where a unit without a leading ':' continues after a command that matched: the nodes before
// the last one written, without optional ones only implied at the end, as mnemonics in long form.
std::vector<Mnemonic> PathAfter(const HeaderPattern& pattern, const HeaderMatch& match);

}  // namespace scpi
