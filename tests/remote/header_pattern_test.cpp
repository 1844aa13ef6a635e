// Header patterns as the command table writes them, matched against parsed headers: short and
// long forms, optional nodes, alternatives, channel suffixes, and the path a match leaves.
#include "header_pattern.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace scpi;

// A gtest ASSERT cannot be used in a function that returns a value, so a failed parse is only
// recorded here and the caller goes on with whatever header was read.
std::vector<Mnemonic> Header(const std::string& text)
{
    ProgramUnit unit;
    EXPECT_EQ(ParseUnit(text, unit), 0) << text;
    return unit.header;
}

// A negative suffix means none was written, so a mnemonic SOURCE with suffix 2 gives "SOURCE2" and
// one without gives "SOURCE". An empty path gives "".
std::string Joined(const std::vector<Mnemonic>& path)
{
    std::string text;
    for (const Mnemonic& mnemonic : path)
        text += (text.empty() ? "" : ":") + mnemonic.name + (mnemonic.suffix >= 0 ? std::to_string(mnemonic.suffix) : "");
    return text;
}

TEST(HeaderPatternTest, MatchesFormsOptionalNodesAlternativesAndSuffixes)
{
    // The channel, choice and path are compared only in rows that match; in the others they are
    // fillers.
    struct Row {
        const char* pattern;
        const char* header;
        bool matches;
        bool suffixFault;
        int channel;
        int choice;
        const char* path;
    };
    // The expected path is the matched header in long form without its last node: "FREQ" leaves
    // nothing, while "FREQ:CW" leaves SOURCE:FREQUENCY with the skipped optional node filled in. A
    // suffix fault means that the names fit but a number does not: SOUR3 is beyond the two
    // channels, and FREQ2 has a number where the pattern has no #.
    const Row rows[] = {
        {"[SOURce#]:FREQuency[:CW|FIXed]", "FREQ", true, false, 1, 0, ""},
        {"[SOURce#]:FREQuency[:CW|FIXed]", "SOURCE2:FREQUENCY:FIXED", true, false, 2, 1, "SOURCE2:FREQUENCY"},
        {"[SOURce#]:FREQuency[:CW|FIXed]", "SOUR:FREQ:CW", true, false, 1, 0, "SOURCE:FREQUENCY"},
        {"[SOURce#]:FREQuency[:CW|FIXed]", "FREQ:CW", true, false, 1, 0, "SOURCE:FREQUENCY"},
        {"[SOURce#]:FREQuency[:CW|FIXed]", "SOUR3:FREQ", false, true, 1, 0, ""},
        {"[SOURce#]:FREQuency[:CW|FIXed]", "FREQ2", false, true, 1, 0, ""},
        {"[SOURce#]:FREQuency[:CW|FIXed]", "FREQU", false, false, 1, 0, ""},
        {"[SOURce#]:FREQuency[:CW|FIXed]", "FREQ:CW:FIX", false, false, 1, 0, ""},
        {"[SOURce#]:FREQuency[:CW|FIXed]", "SOUR", false, false, 1, 0, ""},
        {"STATus:OPERation|QUEStionable[:EVENt]", "STAT:QUES", true, false, 1, 1, "STATUS"},
        {"STATus:OPERation|QUEStionable[:EVENt]", "status:operation:event", true, false, 1, 0, "STATUS:OPERATION"},
        {"OUTPut#[:STATe]", "OUTP2", true, false, 2, 0, ""},
        {"[SOURce#]:DATA:ARBitrary:DAC", "DATA:ARB:DAC", true, false, 1, 0, "SOURCE:DATA:ARBITRARY"},
        {"[SOURce#]:DATA:ARBitrary:DAC", "DATA:ARB", false, false, 1, 0, ""},
    };
    for (const Row& row : rows) {
        const HeaderPattern pattern = ParsePattern(row.pattern);
        HeaderMatch match;
        bool suffixFault = false;
        EXPECT_EQ(MatchHeader(pattern, Header(row.header), match, suffixFault), row.matches) << row.header;
        EXPECT_EQ(suffixFault, row.suffixFault) << row.header;
        if (!row.matches)
            continue;
        EXPECT_EQ(match.channel, row.channel) << row.header;
        EXPECT_EQ(match.choice, row.choice) << row.header;
        EXPECT_EQ(Joined(PathAfter(pattern, match)), row.path) << row.header;
    }
}

// The star sets the common flag and is not kept in the word. Each malformed pattern has to throw
// while it is parsed, before anything is matched against it.
TEST(HeaderPatternTest, CommonPatternsAndMalformedOnes)
{
    const HeaderPattern idn = ParsePattern("*IDN");
    EXPECT_TRUE(idn.common);
    // This has to be an ASSERT because nodes[0] is read next.
    ASSERT_EQ(idn.nodes.size(), 1u);
    EXPECT_EQ(idn.nodes[0].words[0].longForm, "IDN");
    for (const char* bad : {"", "FREQ[:CW", "FREQ:", "FR3Q", "[]", "lower"})
        EXPECT_THROW(ParsePattern(bad), std::logic_error) << bad;
}

}  // namespace
