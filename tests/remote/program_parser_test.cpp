// Reading program message units: where a line splits, how headers, suffixes and parameters are
// read, and which malformed units are syntax errors.
#include "program_parser.h"

#include "error_queue.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace scpi;

// A unit written back compactly: "[*|:]NAME<suffix>:NAME?|param|param", each parameter as
// N(value unit), C(TEXT) or S(text).
std::string Show(const ProgramUnit& unit)
{
    std::ostringstream out;
    out << (unit.common ? "*" : "") << (unit.rooted ? ":" : "");
    for (std::size_t i = 0; i < unit.header.size(); ++i) {
        out << (i > 0 ? ":" : "") << unit.header[i].name;
        if (unit.header[i].suffix >= 0)
            out << '<' << unit.header[i].suffix << '>';
    }
    out << (unit.query ? "?" : "");
    for (const Param& param : unit.params) {
        out << '|';
        switch (param.kind) {
        case ParamKind::Number: out << "N(" << param.number << (param.unit.empty() ? "" : " ") << param.unit << ')'; break;
        case ParamKind::Character: out << "C(" << param.text << ')'; break;
        case ParamKind::String: out << "S(" << param.text << ')'; break;
        case ParamKind::Block: out << "B(" << param.text << ')'; break;
        }
    }
    return out.str();
}

TEST(ProgramParserTest, SplitsUnitsAtSemicolonsOutsideStrings)
{
    struct Row {
        std::string line;
        std::vector<std::string> units;
    };
    const Row rows[] = {
        {"", {}},
        {"  \t", {}},
        {"*RST", {"*RST"}},
        {"FREQ 1;FUNC SIN", {"FREQ 1", "FUNC SIN"}},
        {"FREQ 1;", {"FREQ 1"}},  // a closing ';' adds nothing
        {"FREQ 1; ", {"FREQ 1"}},
        {";", {""}},  // but one alone is an empty unit
        {"A;;B", {"A", "", "B"}},
        {"A 'x;y';B", {"A 'x;y'", "B"}},
        {"A \"it\"\"s;\";B", {"A \"it\"\"s;\"", "B"}},
        {"A 'open;B", {"A 'open;B"}},  // unterminated: one unit, a syntax error later
    };
    for (const Row& row : rows) {
        std::vector<std::string> units;
        for (std::string_view unit : SplitUnits(row.line))
            units.emplace_back(unit);
        EXPECT_EQ(units, row.units) << row.line;
    }
}

TEST(ProgramParserTest, ReadsHeadersSuffixesAndParameters)
{
    struct Row {
        std::string text;
        std::string unit;
    };
    const Row rows[] = {
        {"*idn?", "*IDN?"},
        {"  *RST  ", "*RST"},
        {"freq 1000", "FREQ|N(1000)"},
        {":SOUR2:FREQ:CW?", ":SOUR<2>:FREQ:CW?"},
        {"Source1:Frequency 1e3", "SOURCE<1>:FREQUENCY|N(1000)"},
        {"SOUR01:FREQ 1", "SOUR<1>:FREQ|N(1)"},
        {"SOUR99999999999:FREQ 1", "SOUR<1000000>:FREQ|N(1)"},
        {"OUTP_X2 ON", "OUTP_X<2>|C(ON)"},
        {"SOUR1A:FREQ 1", "SOUR1A:FREQ|N(1)"},  // digits inside a mnemonic are no suffix
        {"FREQ 1.5KHZ", "FREQ|N(1.5 KHZ)"},
        {"FREQ 1.5 khz", "FREQ|N(1.5 KHZ)"},
        {"FREQ -2.5e-1", "FREQ|N(-0.25)"},
        {"FREQ +.5E+1", "FREQ|N(5)"},
        {"FREQ 7.", "FREQ|N(7)"},
        {"FREQ 1 E 3 HZ", "FREQ|N(1000 HZ)"},  // white space around the exponent's E
        {"FREQ 2 EX", "FREQ|N(2 EX)"},         // an E that begins a suffix
        {"FREQ 3e", "FREQ|N(3 E)"},
        {"FREQ MAXimum", "FREQ|C(MAXIMUM)"},
        {"FUNC sin_2", "FUNC|C(SIN_2)"},
        {"X 'a''b', \"c\"", "X|S(a'b)|S(c)"},
        {"X 1 , 2,3", "X|N(1)|N(2)|N(3)"},
        {std::string("FREQ\0 5", 7), "FREQ|N(5)"},  // NUL is white space to IEEE 488.2
        {"FREQ? MIN", "FREQ?|C(MIN)"},
        // Non-decimal numbers: hexadecimal, octal, binary, either case.
        {"FREQ #H10", "FREQ|N(16)"},
        {"FREQ #h3e8", "FREQ|N(1000)"},
        {"FREQ #Q1750", "FREQ|N(1000)"},
        {"FREQ #B1111101000", "FREQ|N(1000)"},
        {"*ESE #hFF", "*ESE|N(255)"},
        {"X #H0, #B0", "X|N(0)|N(0)"},
        {"FREQ INF", "FREQ|C(INF)"},
    };
    for (const Row& row : rows) {
        ProgramUnit unit;
        ASSERT_EQ(ParseUnit(row.text, unit), 0) << row.text;
        EXPECT_EQ(Show(unit), row.unit) << row.text;
    }
}

TEST(ProgramParserTest, MalformedUnitsAreSyntaxErrors)
{
    const std::string rows[] = {
        "",  // an empty unit
        ":",
        "::FREQ 1",
        "FREQ:",
        "FREQ::CW 1",
        "*",
        "*1",
        "1FREQ",
        "FREQ,1",  // no white space after the header
        "FREQ?1",
        "FREQ 1,",
        "FREQ ,1",
        "FREQ 1 2",
        "FREQ 1,,2",
        "FREQ -",
        "FREQ .",
        "FREQ 1.2.3",
        "FREQ #H",
        "FREQ #Q8",
        "FREQ #B102",
        "FREQ #H1G",
        "FREQ #X1",
        "FREQ #H-1",
        "FREQ #H10 HZ",  // no suffix after a non-decimal number
        "FREQ #",
        "FREQ 'open",
        "FREQ 5\x80",
        "FR\xC3\xA9Q 5",
        "OUTP (ON)",
        std::string("FR\0EQ 5", 7),  // "FR" with parameters "EQ" "5" lacking a comma
    };
    for (const std::string& text : rows) {
        ProgramUnit unit;
        EXPECT_EQ(ParseUnit(text, unit), ERR_SYNTAX) << '"' << text << '"';
    }
}

}  // namespace
