// Easing a stream's time: it arrives exactly, one tick a slice at most, its pace changed
// gradually (also when turned back), and a tone eased from rest keeps its spectrum clean.
#include "lag_easing.h"
#include "sound_test_support.h"

#include <cstdlib>

using namespace vmod;
using namespace soundtest;

namespace {

constexpr uint32_t RAMP = 500;

// Steps until at rest, or `limit` slices.
std::vector<Ticks> StepsUntilRest(LagEasing& easing, size_t limit)
{
    std::vector<Ticks> steps;
    while (easing.Moving() && steps.size() < limit)
        steps.push_back(easing.Step());
    return steps;
}

// Steps in each block of `block` slices.
std::vector<int> StepsPerBlock(const std::vector<Ticks>& steps, size_t block)
{
    std::vector<int> counts;
    for (size_t i = 0; i + block <= steps.size(); i += block) {
        int count = 0;
        for (size_t k = i; k < i + block; ++k)
            count += int(steps[k]);
        counts.push_back(count);
    }
    return counts;
}

}  // namespace

TEST(LagEasing, ArrivesExactlyAndComesToRest)
{
    for (const Ticks aim : {Ticks(1), Ticks(-1), Ticks(7), Ticks(249), Ticks(-250), Ticks(1000), Ticks(-37500), Ticks(375000)}) {
        LagEasing easing(RAMP);
        easing.Aim(aim);
        const std::vector<Ticks> steps = StepsUntilRest(easing, 10'000'000);
        EXPECT_FALSE(easing.Moving()) << aim;
        Ticks moved = 0, farthest = 0;
        for (const Ticks step : steps) {
            ASSERT_LE(std::abs(step), 1) << aim;
            moved += step;
            farthest = std::max(farthest, std::abs(moved));
        }
        EXPECT_EQ(moved, aim);
        EXPECT_LE(farthest, std::abs(aim) + 1) << "overshot " << aim;
        // No faster than one tick a slice, and at full pace once the ramp is behind.
        if (std::abs(aim) >= 10 * Ticks(RAMP)) {
            EXPECT_LT(steps.size(), size_t(std::abs(aim)) + 2 * RAMP) << aim;
        }
    }
}

TEST(LagEasing, PaceChangesGraduallyAlsoWhenTurnedBack)
{
    LagEasing easing(RAMP);
    easing.Aim(2000);
    std::vector<Ticks> steps = StepsUntilRest(easing, 1500);  // well into full pace
    easing.Aim(-2000);
    const std::vector<Ticks> back = StepsUntilRest(easing, 100'000);
    steps.insert(steps.end(), back.begin(), back.end());
    EXPECT_FALSE(easing.Moving());

    // Blocks of 50 slices: from 0 to 50 steps only over the ramp, never at once.
    const std::vector<int> counts = StepsPerBlock(steps, 50);
    ASSERT_GT(counts.size(), 20u);
    EXPECT_EQ(*std::max_element(counts.begin(), counts.end()), 50);
    EXPECT_EQ(*std::min_element(counts.begin(), counts.end()), -50);
    for (size_t i = 1; i < counts.size(); ++i)
        EXPECT_LE(std::abs(counts[i] - counts[i - 1]), 50 * 50 / int(RAMP) + 2) << "block " << i;
}

TEST(LagEasing, StopRestsAtOnce)
{
    LagEasing easing(RAMP);
    easing.Aim(5000);
    StepsUntilRest(easing, 1000);
    easing.Stop();
    EXPECT_FALSE(easing.Moving());
    EXPECT_EQ(easing.Step(), 0);
}

// A 7 kHz square whose stream starts easing half way through the analysed stretch: begun at
// once, the pitch's step shows 12 Hz beside the tone (57 dB down); ramped, no line comes within
// 60 dB (81 dB down).
TEST(LagEasing, ATonePickingUpPaceStaysClean)
{
    const auto worstLine = [](uint32_t rampSlices) {
        Module m;
        m.Play(0, WAVE_SQUARE, 7000);
        const int32_t rate = 48000;
        const size_t frames = 65536, slice = 24, from = frames / 2;
        SoundRenderer r(rate, TICKS_PER_SECOND);
        LagEasing easing(rampSlices);
        std::vector<float> out(2 * frames);
        for (size_t done = 0; done < frames; done += slice) {
            if (done >= from && done < from + slice)
                easing.Aim(TICKS_PER_SECOND / 100);
            if (easing.Moving()) {
                const Ticks step = easing.Step();
                if (step != 0)
                    r.Anchor(r.NextFrameTime() + step);
            }
            r.Render(m.core, out.data() + 2 * done, std::min(slice, frames - done));
        }
        return WorstNonHarmonicDb(ChannelOf(out, 0), rate, m.Achieved(0, 0), 20000.0, 16.0);  // 12 Hz either side
    };
    EXPECT_GT(worstLine(1), -60.0) << "the check no longer sees a pitch's step";
    EXPECT_LE(worstLine(RAMP), -60.0);
}
