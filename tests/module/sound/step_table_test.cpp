// The band-limited step and its filter, by numbers.
#include "step_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace vmod;

namespace {

class StepTableAtRate : public testing::TestWithParam<int32_t> {};

// The step rises from 0 to exactly 1 over the table, symmetric about its middle (linear phase).
TEST_P(StepTableAtRate, EndsAtZeroAndOneAndIsOddAboutTheMiddle)
{
    const StepTable t(GetParam());
    const float* s = t.Data();
    const size_t n = t.Points();
    ASSERT_EQ(n, size_t(2 * StepTable::HALF_WIDTH * StepTable::OVERSAMPLING + 1));
    EXPECT_LT(std::fabs(s[0]), 1e-6);
    EXPECT_EQ(s[n - 1], 1.0f);
    EXPECT_NEAR(s[n / 2], 0.5, 1e-6);
    for (size_t i = 0; i < n; i += 17)
        ASSERT_NEAR(s[i] + s[n - 1 - i], 1.0, 2e-6) << i;
    EXPECT_EQ(t.Step(-StepTable::HALF_WIDTH - 0.5), 0.0);
    EXPECT_EQ(t.Step(StepTable::HALF_WIDTH), 1.0);
}

// Flat to 0.5 dB up to the pass edge, -6 dB at the cutoff, >= 80 dB down from the stop.
TEST_P(StepTableAtRate, PassesTheBandAndStopsWhatWouldFoldBack)
{
    const int32_t rate = GetParam();
    const StepTable t(rate);
    const double pass = rate >= 44100 ? std::min(16000.0, 0.36 * rate) : 0.33 * rate;
    for (double hz = 0; hz <= pass; hz += pass / 50)
        ASSERT_NEAR(t.Gain(hz), 1.0, 0.06) << hz;
    EXPECT_NEAR(t.Gain(t.CutoffHz()), 0.5, 0.01);
    // What lies above the stop folds back no lower than 20 kHz (or half the rate).
    EXPECT_GE(double(rate) - t.StopHz(), std::min(20000.0, rate / 2.0) - 1.0);
    for (double hz = t.StopHz(); hz < 2.0 * rate; hz += rate / 500.0)
        ASSERT_LT(std::fabs(t.Gain(hz)), 1e-4) << hz;
}

// Gain is the transform of the tabulated step's slope: both describe one filter.
TEST_P(StepTableAtRate, GainMatchesTheTabulatedStep)
{
    const StepTable t(GetParam());
    const double o = StepTable::OVERSAMPLING;
    for (const double nu : {0.05, 0.2, 0.4, 0.45, 0.5, 0.55, 0.7}) {
        double re = 0.0;
        for (size_t i = 0; i + 1 < t.Points(); ++i) {
            const double u = -StepTable::HALF_WIDTH + (double(i) + 0.5) / o;
            re += (double(t.Data()[i + 1]) - t.Data()[i]) * std::cos(2 * 3.14159265358979 * nu * u);
        }
        EXPECT_NEAR(t.Gain(nu * GetParam()), re, 2e-4) << nu;
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, StepTableAtRate, testing::Values(8000, 22050, 44100, 48000, 96000, 192000));

// AddStep writes the step's residual window: 2 * HALF_WIDTH taps, the first near 0, the last
// near 1, for any sub-sample phase, matching Step() there.
TEST(StepTable, AddStepFillsTheWindowOnly)
{
    const StepTable t(48000);
    constexpr int32_t taps = 2 * StepTable::HALF_WIDTH;
    for (const double phase : {0.0, 0.001, 0.25, 0.5, 0.999, 1.0}) {
        std::vector<float> out(taps + 2, 0.0f);
        t.AddStep(phase, 2.0f, out.data() + 1);
        EXPECT_EQ(out[0], 0.0f);
        EXPECT_EQ(out[taps + 1], 0.0f);
        for (int32_t i = 0; i < taps; ++i)
            ASSERT_NEAR(out[size_t(i) + 1], 2.0 * t.Step(phase - StepTable::HALF_WIDTH + i), 1e-6) << phase << " " << i;
        EXPECT_LT(std::fabs(out[1]), 2e-3);
        EXPECT_NEAR(out[taps], 2.0, 2e-3);
    }
}

}  // namespace
