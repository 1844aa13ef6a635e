// Reading the five digit fields (atoi rules, saturation, 32-bit wrapping composition) and
// writing a frequency back into them.
#include "digit_entry.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

struct FieldCase {
    const wchar_t* text;
    int32_t number;
};

// Classes of input: empty and blank, plain digits, signs, text after the digits, text before
// them, white space kinds, full-width forms, and the ends of the 32-bit range (values that would
// overflow a naive atoi).
const FieldCase FIELD_CASES[] = {
    {L"", 0},
    {L"   ", 0},
    {L"7", 7},
    {L"12", 12},
    {L"007", 7},
    {L"-3", -3},
    {L"+4", 4},
    {L"-0", 0},
    {L"a", 0},
    {L"5a", 5},
    {L"a5", 0},
    {L"1 2", 1},
    {L"0x10", 0},
    {L"1.9", 1},
    {L" \t\r\n\v\f42", 42},
    {L"- 5", 0},
    {L"--5", 0},
    {L"+-5", 0},
    {L"-", 0},
    {L"\x3000"
     L"8",
     0},                   // the ideographic space is not white space here
    {L"\xFF11\xFF12", 0},  // full-width 1 2 are not digits
    {L"5\xFF12", 5},       // and end a run of digits
    {L"\xFF0D"
     L"5",
     0},             // a full-width minus is not a sign
    {L"\x0663", 0},  // Arabic-Indic three is not read as a digit
    {L"2147483647", INT32_MAX},
    {L"2147483648", INT32_MAX},
    {L"-2147483648", INT32_MIN},
    {L"-2147483649", INT32_MIN},
    {L"4294967296", INT32_MAX},  // 2^32: must not wrap to 0
    {L"99999999999999999999", INT32_MAX},
    {L"-99999999999999999999", INT32_MIN},
    {L"00000000000000000000000000000005", 5},  // long but small: no saturation
};

TEST(ParseDigitField, ReadsLikeAtoiAndSaturates)
{
    for (const FieldCase& c : FIELD_CASES)
        EXPECT_EQ(ParseDigitField(c.text), c.number) << "field text \"" << testing::PrintToString(std::wstring(c.text)) << '"';
}

TEST(ParseDigitField, VeryLongDigitRunSaturatesWithoutHanging)
{
    EXPECT_EQ(ParseDigitField(std::wstring(100000, L'9')), INT32_MAX);
    EXPECT_EQ(ParseDigitField(L"-" + std::wstring(100000, L'9')), INT32_MIN);
    EXPECT_EQ(ParseDigitField(std::wstring(100000, L' ') + L"3"), 3);
}

using Fields = std::array<std::wstring, DIGIT_FIELD_COUNT>;

struct ComposeCase {
    Fields fields;
    int32_t frequency;
};

TEST(ComposeDigitFields, ComposesNumberPlusTenTimesValue)
{
    const ComposeCase cases[] = {
        {{L"1", L"0", L"0", L"0", L"0"}, 10000},
        {{L"", L"", L"", L"", L""}, 0},
        {{L"0", L"1", L"2", L"3", L"4"}, 1234},
        {{L"1", L"9", L"9", L"9", L"9"}, 19999},
        {{L"", L"", L"12", L"", L""}, 1200},
        {{L"0", L"0", L"a", L"5", L"0"}, 50},
        {{L"0", L"0", L"0", L"0", L"-3"}, -3},
        {{L"", L"1", L"", L"", L"-1"}, 999},
        {{L"9", L"9", L"9", L"9", L"-100000"}, -10},
        // Beyond 32 bits the composition wraps in two's complement.
        {{L"2147483647", L"", L"", L"", L""}, -10000},
        {{L"-2147483648", L"", L"", L"", L""}, 0},
        {{L"", L"", L"", L"", L"2147483647"}, INT32_MAX},
        {{L"1", L"99999999999", L"0", L"0", L"0"}, 9000},
        {{L"", L"", L"", L"-2147483648", L"-2147483648"}, INT32_MIN},
    };
    for (const ComposeCase& c : cases) {
        EXPECT_EQ(ComposeDigitFields(c.fields), c.frequency)
            << "fields [" << testing::PrintToString(c.fields[0]) << "][" << testing::PrintToString(c.fields[1]) << "]["
            << testing::PrintToString(c.fields[2]) << "][" << testing::PrintToString(c.fields[3]) << "]["
            << testing::PrintToString(c.fields[4]) << "]";
    }
}

TEST(AppendDigitField, WrapsAtBothEnds)
{
    EXPECT_EQ(AppendDigitField(INT32_MAX, 0), -10);
    EXPECT_EQ(AppendDigitField(INT32_MIN, 0), 0);
    EXPECT_EQ(AppendDigitField(0, INT32_MIN), INT32_MIN);
    EXPECT_EQ(AppendDigitField(-1, INT32_MIN), INT32_MAX - 9);
    EXPECT_EQ(AppendDigitField(214748364, 8), INT32_MIN);
}

struct SplitCase {
    int32_t value;
    std::array<int32_t, DIGIT_FIELD_COUNT> numbers;
};

TEST(SplitIntoDigitFields, WritesLeastSignificantLastAndDropsHigherDigits)
{
    const SplitCase cases[] = {
        {123, {0, 0, 1, 2, 3}},
        {7813, {0, 7, 8, 1, 3}},
        {10000, {1, 0, 0, 0, 0}},
        {0, {0, 0, 0, 0, 0}},
        {99999, {9, 9, 9, 9, 9}},
        {123456, {2, 3, 4, 5, 6}},
        {-3, {0, 0, 0, 0, -3}},
        {-12345, {-1, -2, -3, -4, -5}},
        {INT32_MAX, {8, 3, 6, 4, 7}},
        {INT32_MIN, {-8, -3, -6, -4, -8}},
    };
    for (const SplitCase& c : cases)
        EXPECT_EQ(SplitIntoDigitFields(c.value), c.numbers) << "value " << c.value;
}

TEST(FormatDigitField, FormatsAsPercentD)
{
    EXPECT_EQ(FormatDigitField(0), L"0");
    EXPECT_EQ(FormatDigitField(7), L"7");
    EXPECT_EQ(FormatDigitField(-3), L"-3");
}

// Whatever the panel writes back, it reads again as the same frequency.
TEST(DigitFields, EveryShownValueReadsBackUnchanged)
{
    for (int32_t value = 0; value <= 99999; ++value) {
        Fields fields;
        const auto numbers = SplitIntoDigitFields(value);
        for (std::size_t i = 0; i < fields.size(); ++i) {
            fields[i] = FormatDigitField(numbers[i]);
            ASSERT_EQ(fields[i].size(), 1u) << "value " << value;
        }
        ASSERT_EQ(ComposeDigitFields(fields), value);
    }
}

}
