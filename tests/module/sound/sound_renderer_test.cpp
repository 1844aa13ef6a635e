// The band-limited rendering: no aliasing for the module's waveforms (a table of cases, and the
// naive staircase as the check's own control), the same signal by both ways of rendering, exact
// frame times, level and channel order, the coupling's corner and decay, and missing history.
#include "sound_test_support.h"

#include <algorithm>
#include <functional>
#include <numeric>

using namespace vmod;
using namespace soundtest;

namespace {

struct AliasCase {
    const char* name;
    int32_t rate;
    int32_t kind;
    double hz;      // asked for; the module plays the achieved frequency
    size_t frames;  // analysed, a power of two
};

double BandLimit(int32_t rate) { return std::min(20000.0, rate / 2.0); }

void PrintTo(const AliasCase& c, std::ostream* os) { *os << c.name; }

class NoAlias : public testing::TestWithParam<AliasCase> {};

TEST_P(NoAlias, EveryNonHarmonicLineIs60dBBelowTheFundamental)
{
    const AliasCase& c = GetParam();
    Module m;
    m.Play(0, c.kind, c.hz);
    m.Play(1, WAVE_SQUARE, 1000.0);
    const double f0 = m.Achieved(0, 0);
    SoundRenderer r(c.rate);
    RenderFrames(r, m.core, size_t(c.rate) / 4);  // the coupling settles
    const std::vector<double> x = ChannelOf(RenderFrames(r, m.core, c.frames), 0);
    const double worst = WorstNonHarmonicDb(x, c.rate, f0, BandLimit(c.rate));
    EXPECT_LE(worst, -60.0) << c.name << " at " << f0 << " Hz, " << c.rate << " Hz rate";
}

INSTANTIATE_TEST_SUITE_P(
    ModuleWaveforms, NoAlias,
    testing::Values(
        // 48 kHz, the aliases of a 7 kHz square fall between its harmonics; 10 kHz sawtooth likewise.
        AliasCase{"square_7k", 48000, WAVE_SQUARE, 7000, 65536},
        AliasCase{"sawtooth_9999", 48000, WAVE_SAWTOOTH, 9999, 65536},
        AliasCase{"triangle_3333", 48000, WAVE_TRIANGLE, 3333, 65536},
        AliasCase{"sine_1k", 48000, WAVE_SINE, 1000, 65536},
        AliasCase{"square_440", 48000, WAVE_SQUARE, 440, 65536},
        AliasCase{"sawtooth_60", 48000, WAVE_SAWTOOTH, 60, 65536},  // the longest period table
        AliasCase{"square_53", 48000, WAVE_SQUARE, 53, 65536},      // rendered step by step
        AliasCase{"sawtooth_37", 48000, WAVE_SAWTOOTH, 37, 65536},  // likewise
        AliasCase{"square_7k_44k1", 44100, WAVE_SQUARE, 7000, 65536},
        AliasCase{"sawtooth_9999_96k", 96000, WAVE_SAWTOOTH, 9999, 131072},
        AliasCase{"sawtooth_3k_22k05", 22050, WAVE_SAWTOOTH, 3000, 32768},
        AliasCase{"square_700_8k", 8000, WAVE_SQUARE, 700, 16384}),
    [](const testing::TestParamInfo<AliasCase>& info) { return std::string(info.param.name); });

// The check itself sees aliasing: the core's own sample-and-hold at about 48 kHz fails it.
TEST(NoAliasCheck, RejectsTheNaiveStaircase)
{
    Module m;
    m.Play(0, WAVE_SQUARE, 7000);
    const Ticks period = 520;  // 48,077 Hz
    const int32_t rate = int32_t(TICKS_PER_SECOND / period);
    std::vector<uint8_t> codes(65536);
    ASSERT_EQ(m.core.Render(0, TICKS_PER_SECOND, period, codes.size(), codes.data()), STATUS_OK);
    std::vector<double> x(codes.size());
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = CodeLevel(codes[i]);
    EXPECT_GT(WorstNonHarmonicDb(x, rate, m.Achieved(0, 0), 20000.0), -40.0);
}

// The signal as a sum of band-limited steps, computed the slow way from the core's level at every
// tick, then through the same coupling filter.
std::vector<double> Reference(const ModuleCore& core, int32_t channel, int32_t rate, size_t frames)
{
    const StepTable steps(rate);
    const double framePeriod = double(TICKS_PER_SECOND) / rate;
    const Ticks margin = Ticks(StepTable::HALF_WIDTH * framePeriod) + 2;
    const Ticks first = -margin;
    const size_t ticks = size_t(Ticks(double(frames) * framePeriod) + 2 * margin);
    std::vector<uint8_t> level(ticks);
    EXPECT_EQ(core.Render(channel, first, 1, ticks, level.data()), STATUS_OK);
    std::vector<std::pair<Ticks, int32_t>> changes;  // (time, code change)
    for (size_t i = 1; i < ticks; ++i)
        if (level[i] != level[i - 1])
            changes.emplace_back(first + Ticks(i), int32_t(level[i]) - int32_t(level[i - 1]));
    std::vector<double> y(frames);
    size_t lo = 0;
    for (size_t n = 0; n < frames; ++n) {
        const double t = double(Ticks(n) * TICKS_PER_SECOND / rate) + double(Ticks(n) * TICKS_PER_SECOND % rate) / rate;
        while (lo < changes.size() && double(changes[lo].first) <= t - StepTable::HALF_WIDTH * framePeriod)
            ++lo;
        double v = CodeLevel(core.Level(channel, Ticks(std::floor(t - StepTable::HALF_WIDTH * framePeriod))));
        for (size_t k = lo; k < changes.size() && double(changes[k].first) < t + StepTable::HALF_WIDTH * framePeriod; ++k)
            v += CodeStep(changes[k].second) * steps.Step((t - double(changes[k].first)) / framePeriod);
        y[n] = v;
    }
    CouplingFilter coupling(rate);
    coupling.Settle(y[0]);
    for (double& v : y)
        v = coupling.Process(v);
    return y;
}

// Steady stretches come from period tables, the times near changes from steps; both must give
// the slow reference, across render calls of odd sizes.
TEST(SoundRenderer, MatchesTheSumOfBandLimitedStepsThroughChanges)
{
    constexpr int32_t rate = 48000;
    constexpr Ticks ms = TICKS_PER_SECOND / 1000;
    Module m;
    m.Play(0, WAVE_SINE, 1000, 0);
    m.Play(1, WAVE_SQUARE, 250, 0);
    SampleTable triangle{};
    BuildWaveTable(WAVE_TRIANGLE, triangle);
    ASSERT_EQ(m.core.PortBWrite(20 * ms + 7, m.h, SampleBufferAddress(0), triangle.data(), 100, 1, 0), STATUS_OK);
    ASSERT_EQ(m.core.DASetCycle(40 * ms + 11, m.h, 0, CycleFor(3000).countMinusOne, 0), STATUS_OK);
    ASSERT_EQ(m.core.DAStop(60 * ms + 13, m.h, 1), STATUS_OK);
    ASSERT_EQ(m.core.PortWrite8(70 * ms, m.h, DaDataRegister(0), 200), STATUS_OK);
    ASSERT_EQ(m.core.DAStart(80 * ms + 1, m.h, 1), STATUS_OK);
    ASSERT_EQ(m.core.PortWrite8(90 * ms + 3, m.h, SampleBufferAddress(0) + 50, 0), STATUS_OK);

    const size_t frames = 110 * rate / 1000;
    SoundRenderer r(rate);
    std::vector<float> out;
    for (size_t done = 0, block = 1; done < frames; block = block * 3 % 1999 + 1) {
        const size_t n = std::min(block, frames - done);
        const std::vector<float> part = RenderFrames(r, m.core, n);
        out.insert(out.end(), part.begin(), part.end());
        done += n;
    }
    for (int32_t channel = 0; channel < 2; ++channel) {
        const std::vector<double> ref = Reference(m.core, channel, rate, frames);
        const std::vector<double> got = ChannelOf(out, channel);
        double worst = 0.0;
        size_t at = 0;
        for (size_t n = 0; n < frames; ++n) {
            if (std::fabs(got[n] - ref[n]) > worst) {
                worst = std::fabs(got[n] - ref[n]);
                at = n;
            }
        }
        EXPECT_LT(worst, 2e-5) << "channel " << channel << ", frame " << at;
    }
}

// A step's band-limited residual spans 2 * HALF_WIDTH frames and no more. The coupling is undone
// first (x[n] - x[n-1] = (y[n] - pole * y[n-1]) / gain): the input's increments must be zero
// outside the step's window and add up to the step inside it.
TEST(SoundRenderer, AStepSettlesWithinTheFilterWidth)
{
    constexpr int32_t rate = 48000;
    const double framePeriod = double(TICKS_PER_SECOND) / rate;
    const double k = std::tan(PI * CouplingFilter::CORNER_HZ / rate);
    const double gain = 1.0 / (1.0 + k), pole = (1.0 - k) / (1.0 + k);
    for (const Ticks stepAt : {Ticks(5000000), Ticks(5000000 + 130), Ticks(5000000 + 260), Ticks(5000000 + 519)}) {
        SCOPED_TRACE(stepAt);
        Module m;
        ASSERT_EQ(m.core.PortWrite8(0, m.h, DaDataRegister(0), 40), STATUS_OK);
        ASSERT_EQ(m.core.PortWrite8(stepAt, m.h, DaDataRegister(0), 240), STATUS_OK);
        const Ticks origin = TICKS_PER_SECOND / 10;
        SoundRenderer r(rate, origin);
        const std::vector<double> y = ChannelOf(RenderFrames(r, m.core, size_t(rate / 4)), 0);
        double inside = 0.0;
        int32_t insideFrames = 0;
        for (size_t n = 1; n < y.size(); ++n) {
            const double increment = (y[n] - pole * y[n - 1]) / gain;
            const double u = (double(origin) + double(n) * framePeriod - double(stepAt)) / framePeriod;
            if (u <= -StepTable::HALF_WIDTH || u - 1.0 >= StepTable::HALF_WIDTH) {
                ASSERT_NEAR(increment, 0.0, 2e-6) << "frame " << n << ", " << u << " samples from the step";
            } else {
                inside += increment;
                ++insideFrames;
            }
        }
        EXPECT_NEAR(inside, CodeStep(200), 1e-5);
        EXPECT_LE(insideFrames, 2 * StepTable::HALF_WIDTH + 1);
    }
}

// As a host uses it: operations arrive as time goes on, and every few milliseconds the frames
// FramesReady allows are rendered. No frame may depend on what had not happened yet: the stream
// equals one rendered afterwards from the whole history.
TEST(SoundRenderer, RenderingAsTimeGoesOnGivesTheSameStream)
{
    constexpr int32_t rate = 44100;
    constexpr Ticks ms = TICKS_PER_SECOND / 1000;
    SampleTable sine{}, square{}, ramp{};
    BuildWaveTable(WAVE_SINE, sine);
    BuildWaveTable(WAVE_SQUARE, square);
    BuildWaveTable(WAVE_SAWTOOTH, ramp);
    // (time, operation) in time order.
    std::vector<std::pair<Ticks, std::function<void(Module&, Ticks)>>> script;
    script.emplace_back(3 * ms, [&](Module& m, Ticks t) { m.PlayTable(0, sine.data(), 100, CycleFor(1000), t); });
    script.emplace_back(9 * ms + 5, [&](Module& m, Ticks t) { m.PlayTable(1, square.data(), 100, CycleFor(7000), t); });
    for (int i = 0; i < 100; ++i)  // a burst of register writes on a running channel
        script.emplace_back(40 * ms + i * 997, [i](Module& m, Ticks t) { m.core.PortWrite8(t, m.h, DaDataRegister(1), uint8_t(i * 37)); });
    script.emplace_back(61 * ms + 3, [&](Module& m, Ticks t) { m.core.PortBWrite(t, m.h, SampleBufferAddress(0), ramp.data(), 100, 1, 0); });
    script.emplace_back(77 * ms, [&](Module& m, Ticks t) { m.core.DASetCycle(t, m.h, 0, CycleFor(97).countMinusOne, 0); });
    script.emplace_back(95 * ms + 1, [](Module& m, Ticks t) { m.core.DAStop(t, m.h, 3); });
    script.emplace_back(130 * ms, [](Module& m, Ticks t) { m.core.DAStart(t, m.h, 1); });

    Module live;
    SoundRenderer r(rate);
    std::vector<float> stream;
    size_t next = 0;
    const Ticks end = 200 * ms;
    for (Ticks now = 0; now <= end + 10 * ms; now += 3 * ms + 17) {
        for (; next < script.size() && script[next].first <= now; ++next)
            script[next].second(live, script[next].first);
        const size_t n = size_t(std::min<uint64_t>(r.FramesReady(now), uint64_t(rate) * 200 / 1000 - stream.size() / 2));
        const std::vector<float> part = RenderFrames(r, live.core, n);
        stream.insert(stream.end(), part.begin(), part.end());
    }
    ASSERT_EQ(stream.size(), size_t(2 * rate * 200 / 1000));

    SoundRenderer afterwards(rate);
    const std::vector<float> whole = RenderFrames(afterwards, live.core, stream.size() / 2);
    for (size_t i = 0; i < whole.size(); ++i)
        ASSERT_NEAR(stream[i], whole[i], 2e-5) << "frame " << i / 2 << ", channel " << i % 2;
}

// Frame k is at k * TICKS_PER_SECOND / rate exactly, however the frames are asked for.
TEST(SoundRenderer, FrameTimesStayExactAcrossCalls)
{
    for (const int32_t rate : {44100, 48000, 8000, 192000, 11025}) {
        SCOPED_TRACE(rate);
        Module m;
        m.Play(0, WAVE_SAWTOOTH, 1234);
        m.Play(1, WAVE_SQUARE, 37);
        SoundRenderer whole(rate, 1000), pieces(rate, 1000);
        const size_t frames = size_t(rate) + 17;
        const std::vector<float> a = RenderFrames(whole, m.core, frames);
        std::vector<float> b;
        for (size_t done = 0, n = 1; done < frames; n = n * 7 % 4093 + 1) {
            const std::vector<float> part = RenderFrames(pieces, m.core, std::min(n, frames - done));
            b.insert(b.end(), part.begin(), part.end());
            done += part.size() / 2;
        }
        ASSERT_EQ(a, b);
        EXPECT_EQ(whole.FramesRendered(), frames);
        // One second of frames ends exactly one second later; 17 more add floor(17 * TPS / rate) ticks.
        EXPECT_EQ(whole.NextFrameTime(), 1000 + TICKS_PER_SECOND + 17 * TICKS_PER_SECOND / rate);
    }
}

TEST(SoundRenderer, FramesReadyLeaveRoomForTheFilter)
{
    SoundRenderer r(48000, 1000);
    const Ticks look = r.Lookahead();
    EXPECT_GE(look, Ticks(StepTable::HALF_WIDTH) * TICKS_PER_SECOND / 48000);
    EXPECT_EQ(r.FramesReady(1000 + look - 1), 0u);
    EXPECT_EQ(r.FramesReady(1000 + look), 1u);
    EXPECT_EQ(r.FramesReady(1000 + look + 520), 1u);  // frame 1 is at 1000 + 520.83
    EXPECT_EQ(r.FramesReady(1000 + look + 521), 2u);
    EXPECT_EQ(r.FramesReady(1000 + look + TICKS_PER_SECOND), 48001u);
    EXPECT_EQ(r.EarliestNeeded(), 1000 - look);
    r.Anchor(-50);
    EXPECT_EQ(r.NextFrameTime(), -50);
    EXPECT_EQ(r.FramesRendered(), 0u);
    // Rates outside 8..192 kHz are taken as the nearer bound.
    EXPECT_FALSE(SoundRenderer::RateOk(7999));
    EXPECT_TRUE(SoundRenderer::RateOk(192000));
    EXPECT_EQ(SoundRenderer(4000).Rate(), SOUND_MIN_RATE);
    EXPECT_EQ(SoundRenderer(400000).Steps().Rate(), SOUND_MAX_RATE);
}

// Amplitude of the sine at hz in x, over the whole periods x holds (hz * x.size() / rate whole).
double Amplitude(const std::vector<double>& x, int32_t rate, double hz)
{
    std::complex<double> sum = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
        sum += x[i] * std::polar(1.0, -2.0 * PI * hz * double(i) / rate);
    return 2.0 * std::abs(sum) / double(x.size());
}

// Code 128 is silence, one code is 1/256 of full scale; channel 0 left, channel 1 right.
TEST(SoundRenderer, LevelAndChannelOrder)
{
    constexpr int32_t rate = 48000;
    Module m;
    m.Play(0, WAVE_SINE, 1000);
    m.Play(1, WAVE_SQUARE, 250);
    SoundRenderer r(rate);
    RenderFrames(r, m.core, rate / 2);
    const std::vector<float> out = RenderFrames(r, m.core, rate);
    const std::vector<double> left = ChannelOf(out, 0), right = ChannelOf(out, 1);
    // The sine table's own fundamental (codes 1..255), times the hold's sinc(1/100).
    SampleTable sine{};
    BuildWaveTable(WAVE_SINE, sine);
    std::complex<double> x1 = 0.0;
    for (size_t i = 0; i < sine.size(); ++i)
        x1 += double(sine[i]) * std::polar(1.0, -2.0 * PI * double(i) / 100.0);
    EXPECT_NEAR(Amplitude(left, rate, 1000), 2.0 * std::abs(x1) / 100.0 / 256.0 * 0.99984, 2e-4);
    EXPECT_LT(Amplitude(left, rate, 250), 1e-4);
    // A full-swing square's fundamental: 4/pi of half its swing, times sinc(1/100).
    EXPECT_NEAR(Amplitude(right, rate, 250), 4 / PI * 127.5 / 256 * 0.99984, 0.002);
    EXPECT_LT(Amplitude(right, rate, 1000), 1e-4);
}

// The coupling's corner is at 2 Hz: a 2 Hz sine comes out 3 dB down against one at 200 Hz.
TEST(CouplingFilter, CornerAtTwoHertz)
{
    constexpr int32_t rate = 8000;
    const auto amplitude = [&](double hz) {
        CouplingFilter f(rate);
        double peak = 0.0;
        const size_t n = size_t(10 * rate);
        for (size_t i = 0; i < n; ++i) {
            const double y = f.Process(std::sin(2 * PI * hz * double(i) / rate));
            if (i > n / 2)
                peak = std::max(peak, std::fabs(y));
        }
        return peak;
    };
    EXPECT_NEAR(amplitude(2.0), std::sqrt(0.5), 2e-3);
    EXPECT_NEAR(amplitude(200.0), 1.0, 2e-3);
    EXPECT_NEAR(amplitude(0.5), 0.5 / std::sqrt(0.25 + 4.0), 2e-3);
}

// A stopped channel holding a level decays to silence with the coupling's time constant.
TEST(SoundRenderer, AHeldLevelDecaysToSilence)
{
    constexpr int32_t rate = 48000;
    Module m;
    m.Play(0, WAVE_SQUARE, 1000);
    const Ticks stopAt = TICKS_PER_SECOND / 10;
    ASSERT_EQ(m.core.DAStop(stopAt, m.h, 1), STATUS_OK);
    ASSERT_EQ(m.core.PortWrite8(stopAt, m.h, DaDataRegister(0), 255), STATUS_OK);
    SoundRenderer r(rate);
    const std::vector<double> x = ChannelOf(RenderFrames(r, m.core, size_t(rate) * 2), 0);
    const size_t stopFrame = size_t(rate / 10) + StepTable::HALF_WIDTH;
    const double start = x[stopFrame];
    const double tau = 1.0 / (2 * PI * CouplingFilter::CORNER_HZ);
    const size_t oneTau = size_t(tau * rate);
    EXPECT_NEAR(x[stopFrame + oneTau] / start, std::exp(-1.0), 0.01);
    for (size_t n = size_t(1.2 * rate); n < x.size(); ++n)
        ASSERT_LT(std::fabs(x[n]), 1e-4) << "frame " << n;
}

// History the core no longer holds is reported, and rendered as the core answers.
TEST(SoundRenderer, ReportsMissingHistory)
{
    Module m;
    m.Play(0, WAVE_SINE, 1000);
    SampleTable square{};
    BuildWaveTable(WAVE_SQUARE, square);
    ASSERT_EQ(m.core.PortBWrite(TICKS_PER_SECOND * 3 / 10, m.h, SampleBufferAddress(0), square.data(), 100, 1, 0), STATUS_OK);
    ASSERT_EQ(m.core.DASetCycle(TICKS_PER_SECOND * 9 / 10, m.h, 0, 99, 0), STATUS_OK);
    SoundRenderer r(48000);
    std::vector<float> out(2 * 480);
    EXPECT_FALSE(r.Render(m.core, out.data(), 480).historyMissing);
    m.core.DiscardBefore(TICKS_PER_SECOND);
    r.Anchor(TICKS_PER_SECOND / 2);
    EXPECT_TRUE(r.Render(m.core, out.data(), 480).historyMissing);
    r.Anchor(TICKS_PER_SECOND + r.Lookahead());
    EXPECT_FALSE(r.Render(m.core, out.data(), 480).historyMissing);
}

}  // namespace
