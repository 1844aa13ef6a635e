// Every byte of every table against the integer forms and the reference values, worked out
// here without the multipliers the engine uses.
#include "wave_table.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

namespace {

SampleTable Build(int32_t kind)
{
    SampleTable table{};
    EXPECT_TRUE(BuildWaveTable(kind, table)) << "kind " << kind;
    return table;
}

TEST(WaveTable, SquareIsFiftyLowThenFiftyHigh)
{
    const SampleTable table = Build(WAVE_SQUARE);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(table[i], i < 50 ? 0 : 255) << "sample " << i;
}

TEST(WaveTable, SawtoothMatchesItsIntegerForm)
{
    const SampleTable table = Build(WAVE_SAWTOOTH);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(table[i], (25 + 255 * i / 100) % 256) << "sample " << i;
}

TEST(WaveTable, TriangleMatchesItsIntegerForm)
{
    const SampleTable table = Build(WAVE_TRIANGLE);
    for (int i = 0; i < 100; ++i) {
        const int d = i < 50 ? i : 100 - i;
        EXPECT_EQ(table[i], 51 * d / 10) << "sample " << i;
    }
}

// Worked out in 60-digit arithmetic from the double argument i * 0.06283185307, the sine
// rounded once to double, then * 127 + 128 in double and truncated.
TEST(WaveTable, SineMatchesCorrectlyRoundedValues)
{
    const SampleTable expected = {
        128, 135, 143, 151, 159, 167, 174, 182, 189, 196, 202, 208, 214, 220, 225, 230, 235,
        239, 242, 246, 248, 251, 252, 253, 254, 255, 254, 253, 252, 251, 248, 246, 242, 239,
        235, 230, 225, 220, 214, 208, 202, 196, 189, 182, 174, 167, 159, 151, 143, 135, 128,
        120, 112, 104, 96, 88, 81, 73, 66, 59, 53, 47, 41, 35, 30, 25, 20, 16,
        13, 9, 7, 4, 3, 2, 1, 1, 1, 2, 3, 4, 7, 9, 13, 16, 20,
        25, 30, 35, 41, 47, 53, 59, 66, 73, 81, 88, 96, 104, 112, 120};
    const SampleTable table = Build(WAVE_SINE);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(table[i], expected[i]) << "sample " << i;
}

struct ReferenceRow {
    int32_t kind;
    int values[11];
};

// The reference samples, including the ones that give a wrong multiplier or a
// wrongly rounded sine away: triangle 50, sawtooth 90/91, sine 25 and 75.
TEST(WaveTable, ReferenceValues)
{
    const int samples[11] = {0, 1, 10, 25, 49, 50, 51, 75, 90, 91, 99};
    const ReferenceRow rows[] = {
        {WAVE_SQUARE, {0, 0, 0, 0, 0, 255, 255, 255, 255, 255, 255}},
        {WAVE_SAWTOOTH, {25, 27, 50, 88, 149, 152, 155, 216, 254, 1, 21}},
        {WAVE_TRIANGLE, {0, 5, 51, 127, 249, 255, 249, 127, 51, 45, 5}},
        {WAVE_SINE, {128, 135, 202, 255, 135, 128, 120, 1, 53, 59, 120}},
    };
    for (const ReferenceRow& row : rows) {
        const SampleTable table = Build(row.kind);
        for (int n = 0; n < 11; ++n)
            EXPECT_EQ(table[samples[n]], row.values[n]) << "kind " << row.kind << " sample " << samples[n];
    }
}

TEST(WaveTable, KindsOutsideOneToFourHaveNoTableAndLeaveTheBufferAlone)
{
    for (int32_t kind : {int32_t(WAVE_STOP), 5, -1, 100, INT32_MIN, INT32_MAX}) {
        SampleTable table;
        table.fill(0xA5);
        EXPECT_FALSE(BuildWaveTable(kind, table)) << "kind " << kind;
        for (uint8_t sample : table)
            ASSERT_EQ(sample, 0xA5) << "kind " << kind;
    }
}

TEST(WaveTable, RebuildingOverwritesEverySample)
{
    for (int32_t kind = WAVE_SQUARE; kind <= WAVE_SINE; ++kind) {
        SampleTable dirty;
        dirty.fill(0x5A);
        ASSERT_TRUE(BuildWaveTable(kind, dirty));
        EXPECT_EQ(dirty, Build(kind)) << "kind " << kind;
    }
}

}
