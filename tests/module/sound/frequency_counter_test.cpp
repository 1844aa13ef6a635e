// The frequency counter on the rendered stream against the frequency the module's timer gives.
#include "frequency_counter.h"
#include "sound_test_support.h"

#include <cstdio>

using namespace vmod;
using namespace soundtest;

namespace {

struct CounterCase {
    int32_t kind;
    double hz;
    int32_t rate;
};

std::string CaseName(const testing::TestParamInfo<CounterCase>& info)
{
    static const char* const kinds[] = {"stop", "square", "sawtooth", "triangle", "sine"};
    char name[64];
    std::snprintf(name, sizeof name, "%s_%gHz_%d", kinds[info.param.kind], info.param.hz, info.param.rate);
    for (char* p = name; *p; ++p)
        if (*p == '.')
            *p = '_';
    return name;
}

// Plays the case on channel `channel` (the other channel plays something else) and counts it.
std::optional<double> Count(Module& m, int32_t channel, int32_t rate, double seconds)
{
    SoundRenderer r(rate);
    FrequencyCounter counter(rate);
    std::vector<float> block(2 * 4096);
    for (size_t left = size_t(seconds * rate); left > 0;) {
        const size_t n = std::min<size_t>(left, 4096);
        r.Render(m.core, block.data(), n);
        counter.Push(block.data() + channel, n, 2);
        left -= n;
    }
    return counter.Reading();
}

class CounterAgrees : public testing::TestWithParam<CounterCase> {};

// To its 0.01 Hz resolution: within half a step of the achieved frequency.
TEST_P(CounterAgrees, WithTheAchievedFrequency)
{
    const CounterCase& c = GetParam();
    Module m;
    m.Play(1, c.kind, c.hz);
    m.Play(0, WAVE_SINE, 440);
    const double achieved = m.Achieved(1, 0);
    // The first crossing comes within a period; timing starts SETTLE_SECONDS later; the gate spans
    // at least 1 s and two periods.
    const std::optional<double> reading = Count(m, 1, c.rate, 1.8 + 3.2 / achieved);
    ASSERT_TRUE(reading.has_value());
    EXPECT_NEAR(*reading, achieved, 0.005);
}

std::vector<CounterCase> CounterCases()
{
    std::vector<CounterCase> cases;
    for (const int32_t kind : {WAVE_SQUARE, WAVE_SAWTOOTH, WAVE_TRIANGLE, WAVE_SINE})
        for (const double hz : {1.0, 3.0, 10.0, 97.0, 1000.0, 3333.0, 7000.0, 10000.0})
            cases.push_back({kind, hz, 48000});
    for (const int32_t kind : {WAVE_SQUARE, WAVE_SINE})
        for (const double hz : {1.0, 440.0, 9999.0})
            cases.push_back({kind, hz, 44100});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(ModuleWaveforms, CounterAgrees, testing::ValuesIn(CounterCases()), CaseName);

TEST(FrequencyCounter, NoneForASilentChannel)
{
    Module m;
    m.Play(0, WAVE_SINE, 1000);
    EXPECT_FALSE(Count(m, 1, 48000, 4.0).has_value());
}

// A stopped channel holding its level: the reading goes to none once crossings stop, and comes
// back when the channel plays again.
TEST(FrequencyCounter, NoneAfterAStopAndBackOnRestart)
{
    constexpr int32_t rate = 48000;
    Module m;
    m.Play(0, WAVE_SQUARE, 500);
    ASSERT_EQ(m.core.DAStop(2 * TICKS_PER_SECOND, m.h, 1), STATUS_OK);
    ASSERT_EQ(m.core.DAStart(6 * TICKS_PER_SECOND, m.h, 1), STATUS_OK);
    SoundRenderer r(rate);
    FrequencyCounter counter(rate);
    std::vector<float> block(2 * rate / 10);
    std::vector<bool> some;  // a reading at the end of each tenth of a second
    for (int tenth = 0; tenth < 80; ++tenth) {
        r.Render(m.core, block.data(), rate / 10);
        counter.Push(block.data(), rate / 10, 2);
        some.push_back(counter.Reading().has_value());
        if (counter.Reading()) {
            ASSERT_NEAR(*counter.Reading(), 500.0, 0.005) << tenth;
        }
    }
    EXPECT_FALSE(some[9]);  // 0.9 s: settling, first gate
    EXPECT_TRUE(some[19]);  // 1.9 s: playing
    EXPECT_TRUE(some[39]);  // 3.9 s: within the hold-off
    EXPECT_FALSE(some[int(10 * (2.0 + FrequencyCounter::NONE_AFTER_SECONDS)) + 1]);
    EXPECT_FALSE(some[59]);
    EXPECT_FALSE(some[69]);  // 6.9 s: settling again
    EXPECT_TRUE(some[79]);   // 7.9 s: playing again
}

// Frequencies whose crossings drift slowly across the sample grid: a crossing placed on the grid
// (or between samples by a straight line) is off by nearly the same amount for a whole gate and the
// error ramps; only a good interpolation keeps the reading to 0.005 Hz.
TEST(FrequencyCounter, PlacesCrossingsBetweenSamples)
{
    constexpr int32_t rate = 48000;
    for (const double hz : {9599.99, 4799.997, 3000.0009, 1000.0013}) {
        std::vector<float> x(size_t(2.2 * rate));
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = float(0.3 * std::sin(2 * PI * hz * double(i) / rate + 0.1));
        FrequencyCounter counter(rate);
        counter.Push(x.data(), x.size());
        ASSERT_TRUE(counter.Reading().has_value()) << hz;
        EXPECT_NEAR(*counter.Reading(), hz, 0.005);
    }
}

// Two interleaved channels count apart; stride and blocks do not matter.
TEST(FrequencyCounter, SameReadingWhateverTheBlocks)
{
    constexpr int32_t rate = 48000;
    std::vector<float> x(size_t(3 * rate));
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = float(0.3 * std::sin(2 * PI * 1234.56 * double(i) / rate + 0.3));
    FrequencyCounter whole(rate), pieces(rate);
    whole.Push(x.data(), x.size());
    for (size_t done = 0, n = 1; done < x.size(); n = n * 5 % 7919 + 1) {
        const size_t k = std::min(n, x.size() - done);
        pieces.Push(x.data() + done, k);
        done += k;
    }
    ASSERT_TRUE(whole.Reading().has_value());
    EXPECT_NEAR(*whole.Reading(), 1234.56, 0.005);
    EXPECT_EQ(whole.Reading(), pieces.Reading());
    whole.Reset();
    EXPECT_FALSE(whole.Reading().has_value());
}

}  // namespace
