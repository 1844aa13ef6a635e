// The virtual module's core: timers, playback, register writes, refusals, and the level and
// render queries over time.
#include "module_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <limits>
#include <numeric>
#include <set>
#include <string>
#include <vector>

using namespace vmod;

namespace {

// The tests lean on how these two buffers lie: channel 1's ends where channel 0's begins, so BUF0
// - 2 is still channel 1's, and channel 0's is the last in sample RAM, so 100 bytes from BUF0 + 1
// run past its end.
constexpr uint32_t BUF0 = SampleBufferAddress(0);
constexpr uint32_t BUF1 = SampleBufferAddress(1);
// The registers are neighbours, channel 0's first. Two bytes written at REG0 reach both, while two
// bytes at REG1 cross the end and are refused.
constexpr uint32_t REG0 = DaDataRegister(0);
constexpr uint32_t REG1 = DaDataRegister(1);

// An open module; Program() loads a table and a timer into a channel and starts it at `now`,
// and OutputAfter() reads the D/A output a number of timer ticks later.
class CoreTest : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so no test runs on a handle of 0, the
    // value Open gives when it refuses.
    void SetUp() override
    {
        h = core.Open(now, 0);
        ASSERT_NE(h, 0u);
        ASSERT_EQ(core.Initialize(now, h), STATUS_OK);
    }

    // Every operation is stamped `now`, and the start comes last because a channel lacking its
    // parameters cannot be started. The ASSERTs return from this helper only: after a failure the
    // calling test goes on, with started and period not updated.
    void Program(int32_t channel, uint16_t countMinusOne, int32_t select, const std::vector<uint8_t>& table,
                 uint32_t address = 0)
    {
        // 0 can stand for "the channel's own buffer" because it is no address in the modelled
        // memory; a write there is refused.
        if (address == 0)
            address = SampleBufferAddress(channel);
        ASSERT_EQ(core.DASetCycle(now, h, channel, countMinusOne, select), STATUS_OK);
        ASSERT_EQ(core.PortBWrite(now, h, address, table.data(), int32_t(table.size()), 1, 0), STATUS_OK);
        ASSERT_EQ(core.DASetParm(now, h, channel, address, int32_t(table.size()), 1), STATUS_OK);
        // The mask has one bit per channel: channel 0 is 1, channel 1 is 2, and 3 means both.
        ASSERT_EQ(core.DAStart(now, h, uint8_t(1u << channel)), STATUS_OK);
        started[size_t(channel)] = now;
        // The timer divides by countMinusOne + 1 and each step of select doubles the period: 6
        // with select 1 gives 7 << 1 = 14. The addition is done in int, so 65535 becomes 65536 and
        // does not wrap to 0.
        period[size_t(channel)] = Ticks(countMinusOne + 1) << select;
    }

    // Output right after the n-th tick since the channel's start (n = 0: just before the first).
    uint8_t OutputAfter(int32_t channel, int64_t ticks) const
    {
        // Holds the period from Program(). A test that calls DASetCycle or DAStart itself leaves
        // period and started as they were, and so must ask core.Level with its own times.
        const Ticks p = period[size_t(channel)];
        // With a period of 25, n = 0 reads at start + 24, the last time before the first tick, and
        // n = 1 reads at start + 25, on the tick itself. With a period of 1, n = 0 is the start
        // time.
        const Ticks t = started[size_t(channel)] + (ticks == 0 ? p - 1 : ticks * p);
        return core.Level(channel, t);
    }

    ModuleCore core;
    DeviceHandle h = 0;
    // Well above 0, so that tests can also ask about times before the start. It is also below
    // 2000, the time stamped on the calls in the refusal cases.
    Ticks now = 1000;
    // Start time and period of each channel, indexed by channel and written by Program() for
    // OutputAfter().
    Ticks started[2] = {0, 0};
    Ticks period[2] = {1, 1};
};

// Counts up from `first`, wrapping after 255. The default of 1 keeps 0, the power-up level, out of
// short tables, so a played byte can be told from an idle output.
std::vector<uint8_t> Ramp(size_t n, uint8_t first = 1)
{
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), first);
    return v;
}

// ---- Sample timer ------------------------------------------------------------------------

struct TimerCase {
    uint16_t countMinusOne;
    int32_t select;
    // In reference ticks, (countMinusOne + 1) << select: 62499 with select 1 is 62500 * 2 =
    // 125000.
    Ticks tickPeriod;
    // TICKS_PER_SECOND over the tick period: 25,000,000 / 125000 = 200 Hz.
    double rateHz;
};

// gtest builds a new fixture for each case, so each timer setting begins with a freshly opened
// core.
class TimerRate : public CoreTest, public ::testing::WithParamInterface<TimerCase> {};

// Every select at the count ends and at the counts the signal engine uses.
INSTANTIATE_TEST_SUITE_P(Selects, TimerRate, ::testing::Values(TimerCase{0, 0, 1, 25000000.0}, TimerCase{24, 0, 25, 1000000.0}, TimerCase{249, 0, 250, 100000.0}, TimerCase{65535, 0, 65536, 25000000.0 / 65536}, TimerCase{0, 1, 2, 12500000.0}, TimerCase{62499, 1, 125000, 200.0}, TimerCase{62499, 2, 250000, 100.0}, TimerCase{0, 3, 8, 3125000.0}, TimerCase{65535, 3, 524288, 3125000.0 / 65536}));

TEST_P(TimerRate, ViewShowsRateAndTicksComeAtThatPeriod)
{
    const TimerCase& c = GetParam();
    Program(0, c.countMinusOne, c.select, {10, 20, 30});

    // Asked at the very time of the start: the view already shows the settings made at that time.
    const ChannelView v = core.View(0, now);
    EXPECT_TRUE(v.timerSet);
    EXPECT_EQ(v.clockSelect, c.select);
    // The view gives the full count, one more than the value handed to DASetCycle.
    EXPECT_EQ(v.count, int32_t(c.countMinusOne) + 1);
    EXPECT_EQ(v.tickPeriod, c.tickPeriod);
    EXPECT_DOUBLE_EQ(v.sampleRateHz, c.rateHz);
    // The table has three bytes, yet the expected frequency is the rate over 100: the view's
    // figure takes 100 samples to a period, whatever length was set.
    EXPECT_DOUBLE_EQ(v.outputFrequencyHz, c.rateHz / 100);

    // Level changes exactly at each multiple of the period after the start, not a tick earlier.
    for (int k = 1; k <= 4; ++k) {
        // For k = 4 the tick plays 10 * (3 % 3 + 1) = 10, the first byte again, and the time
        // before it still shows 30. With a period of 1, tick - 1 is the previous tick, or for k =
        // 1 the start itself, where the output must still be 0.
        const Ticks tick = now + k * c.tickPeriod;
        EXPECT_EQ(core.Level(0, tick - 1), k == 1 ? 0 : 10 * ((k - 2) % 3 + 1)) << "k=" << k;
        EXPECT_EQ(core.Level(0, tick), 10 * ((k - 1) % 3 + 1)) << "k=" << k;
    }
}

// ---- Playback ----------------------------------------------------------------------------

TEST_F(CoreTest, PlaysTableInOrderAndWrapsAfterLength)
{
    // The values 100 to 199 are all different and none is 0, so a wrong position or a missing tick
    // shows at once.
    const std::vector<uint8_t> table = Ramp(SAMPLE_BUFFER_SIZE, 100);
    Program(0, 24, 0, table);
    EXPECT_EQ(OutputAfter(0, 0), 0) << "nothing plays before the first tick";
    // 250 ticks are two and a half passes. Tick 100 plays the last byte and tick 101 has index 100
    // % 100 = 0, the first one.
    for (int64_t n = 1; n <= 250; ++n)
        ASSERT_EQ(OutputAfter(0, n), table[size_t((n - 1) % 100)]) << "tick " << n;
}

TEST_F(CoreTest, ShortTableWrapsAfterItsOwnLength)
{
    // The buffer holds more bytes, but only the first `length` are played.
    std::vector<uint8_t> buffer = Ramp(SAMPLE_BUFFER_SIZE, 1);
    // The ramp starts at 1, so the byte at BUF0 + n is n + 1 and the table set below at BUF0 + 10
    // reads 11, 12, 13.
    ASSERT_EQ(core.PortBWrite(now, h, BUF0, buffer.data(), 100, 1, 0), STATUS_OK);
    // 9 gives a period of 10, hence the steps of 10 in the loop below.
    ASSERT_EQ(core.DASetCycle(now, h, 0, 9, 0), STATUS_OK);
    ASSERT_EQ(core.DASetParm(now, h, 0, BUF0 + 10, 3, 1), STATUS_OK);
    ASSERT_EQ(core.DAStart(now, h, 1), STATUS_OK);
    const uint8_t expected[] = {11, 12, 13, 11, 12, 13, 11};
    for (int k = 0; k < 7; ++k)
        EXPECT_EQ(core.Level(0, now + 10 * (k + 1)), expected[k]) << k;
}

TEST_F(CoreTest, TableMayLieAnywhereInSampleRam)
{
    // Channel 1 plays bytes straddling the end of its own buffer and the start of channel 0's.
    Program(1, 0, 0, {7, 8, 9, 10}, BUF0 - 2);
    // The period is a single reference tick. Ticks 1 and 2 read BUF0 - 2 and BUF0 - 1, ticks 3 and
    // 4 read BUF0 and BUF0 + 1, and tick 5 wraps to the first byte.
    EXPECT_EQ(OutputAfter(1, 1), 7);
    EXPECT_EQ(OutputAfter(1, 4), 10);
    EXPECT_EQ(OutputAfter(1, 5), 7);
}

TEST_F(CoreTest, StopKeepsLastLevelAndStartPlaysFromFirstByteAgain)
{
    Program(0, 99, 0, {5, 6, 7, 8});
    // The period is 100, so the ticks at 100, 200 and 300 have played 5, 6 and 7, and the stop at
    // 340 falls between ticks.
    const Ticks stopAt = started[0] + 3 * 100 + 40;  // after the third tick
    ASSERT_EQ(core.DAStop(stopAt, h, 1), STATUS_OK);
    EXPECT_EQ(core.Level(0, stopAt), 7);
    EXPECT_EQ(core.Level(0, stopAt + 1000000), 7);
    EXPECT_FALSE(core.View(0, stopAt).running);
    // A stop ends the running state from its own time on; a query for the time just before it
    // still finds the channel running.
    EXPECT_TRUE(core.View(0, stopAt - 1).running) << "the past is kept";

    const Ticks again = stopAt + 5000;
    ASSERT_EQ(core.DAStart(again, h, 1), STATUS_OK);
    // A start does not reset the output: the 7 left by the stop stays until the first tick, one
    // full period later. That tick plays 5, the first byte, not the 8 that would have come next.
    EXPECT_EQ(core.Level(0, again + 99), 7) << "holds until the first tick";
    EXPECT_EQ(core.Level(0, again + 100), 5);
    EXPECT_EQ(core.Level(0, again + 200), 6);
}

TEST_F(CoreTest, StartOnRunningChannelRestartsFromFirstByte)
{
    Program(0, 9, 0, {1, 2, 3, 4});
    // The period is 10, so the ticks at 10 and 20 have played and the old schedule would tick next
    // at 30.
    const Ticks t = now + 25;  // two ticks in, level 2
    ASSERT_EQ(core.DAStart(t, h, 1), STATUS_OK);
    // This is now + 34, past the old tick at 30. Still reading 2 shows that the restart dropped
    // the old schedule; the first new tick comes at now + 35.
    EXPECT_EQ(core.Level(0, t + 9), 2);
    EXPECT_EQ(core.Level(0, t + 10), 1);
    EXPECT_EQ(core.Level(0, t + 20), 2);
}

TEST_F(CoreTest, StopOnStoppedChannelChangesNothing)
{
    ASSERT_EQ(core.PortWrite8(now, h, REG0, 42), STATUS_OK);
    // The revision counts changes of state, so calls that succeed without changing anything must
    // leave it alone.
    const uint64_t before = core.Revision();
    // Mask 3 names both channels and neither is running; that is accepted, not refused.
    EXPECT_EQ(core.DAStop(now + 5, h, 3), STATUS_OK);
    EXPECT_EQ(core.DAStart(now + 6, h, 0), STATUS_OK) << "an empty mask";
    EXPECT_EQ(core.Revision(), before);
    EXPECT_EQ(core.Level(0, now + 10), 42);
}

TEST_F(CoreTest, TickAtTheTimeOfAnOperationHappensFirst)
{
    Program(0, 9, 0, {1, 2, 3});
    // Were the stop to act before the tick due at the same time, the level would stay at 1.
    ASSERT_EQ(core.DAStop(now + 20, h, 1), STATUS_OK);  // the second tick is due at this time
    EXPECT_EQ(core.Level(0, now + 20), 2);
    EXPECT_EQ(core.Level(0, now + 1000), 2);
}

// ---- D/A data register -------------------------------------------------------------------

TEST_F(CoreTest, RegisterWriteSetsLevelAtOnce)
{
    ASSERT_EQ(core.PortWrite8(now + 7, h, REG1, 200), STATUS_OK);
    // A change holds from its own time on; one reference tick earlier the output is still at its
    // power-up level.
    EXPECT_EQ(core.Level(1, now + 6), 0);
    EXPECT_EQ(core.Level(1, now + 7), 200);
    EXPECT_EQ(core.Level(0, now + 7), 0) << "the other channel's register";
    uint8_t value = 0;
    // ReadByte takes no time, unlike Level. Here it shows that the written byte is in memory as
    // well as on the output.
    ASSERT_EQ(core.ReadByte(REG1, &value), STATUS_OK);
    EXPECT_EQ(value, 200);

    // A block write over both registers sets both.
    const uint8_t both[] = {11, 22};
    // The bytes go to rising addresses: 11 to REG0 and 22 to REG1, next to it.
    ASSERT_EQ(core.PortBWrite(now + 8, h, REG0, both, 2, 1, 0), STATUS_OK);
    EXPECT_EQ(core.Level(0, now + 8), 11);
    EXPECT_EQ(core.Level(1, now + 8), 22);
}

TEST_F(CoreTest, RegisterWriteOnRunningChannelHoldsUntilNextTick)
{
    Program(0, 99, 0, {10, 20, 30});
    const Ticks t = now + 150;  // level 10, next tick at now + 200
    ASSERT_EQ(core.PortWrite8(t, h, REG0, 255), STATUS_OK);
    EXPECT_EQ(core.Level(0, t), 255);
    EXPECT_EQ(core.Level(0, now + 199), 255);
    // 20 is the second byte: the write to the register replaced the level only and used up no
    // place in the table.
    EXPECT_EQ(core.Level(0, now + 200), 20);
}

// ---- Changes while running ---------------------------------------------------------------

TEST_F(CoreTest, NewTimerOnRunningChannelTicksOnePeriodLaterAndKeepsPosition)
{
    Program(0, 99, 0, {1, 2, 3, 4, 5});
    const Ticks t = now + 230;                             // two ticks played (level 2), third would come at now + 300
    // The new period counts from the time of the call, so the ticks come at t + 20, t + 40 and t +
    // 60, with the third byte played first.
    ASSERT_EQ(core.DASetCycle(t, h, 0, 9, 1), STATUS_OK);  // period 20
    EXPECT_EQ(core.Level(0, t + 19), 2);
    EXPECT_EQ(core.Level(0, t + 20), 3);
    EXPECT_EQ(core.Level(0, t + 40), 4);
    // now + 300 is t + 70, after three new ticks that played 3, 4 and 5. Under the old timer the
    // level here would be 3.
    EXPECT_EQ(core.Level(0, now + 300), 5) << "the old schedule is gone";
    EXPECT_EQ(core.View(0, t).count, 10);
    // Settings belong to the history too: just before the change the view gives the old count, 99
    // + 1.
    EXPECT_EQ(core.View(0, t - 1).count, 100);
}

TEST_F(CoreTest, NewParametersOnRunningChannelPlayNewTableFromNextTick)
{
    Program(0, 99, 0, {1, 2, 3, 4, 5});
    const std::vector<uint8_t> other = {70, 80, 90};
    // The new table is loaded while channel 0 still plays the old one; DASetParm then moves the
    // channel over to it.
    ASSERT_EQ(core.PortBWrite(now, h, BUF1, other.data(), 3, 1, 0), STATUS_OK);
    const Ticks t = now + 150;  // level 1, the next tick would play the second byte
    // New parameters set the position back to the first byte but leave the timer running, in
    // contrast to DASetCycle, which keeps the position and restarts the period.
    ASSERT_EQ(core.DASetParm(t, h, 0, BUF1, 3, 1), STATUS_OK);
    EXPECT_EQ(core.Level(0, now + 199), 1);
    EXPECT_EQ(core.Level(0, now + 200), 70) << "timer phase unchanged, first byte";
    EXPECT_EQ(core.Level(0, now + 300), 80);
    // The ticks at 200, 300 and 400 play 70, 80 and 90, so the one at 500 wraps to 70.
    EXPECT_EQ(core.Level(0, now + 500), 70);
}

TEST_F(CoreTest, WriteIntoTablePlayedIsHeardFromNextTick)
{
    Program(0, 99, 0, {1, 2, 3, 4});
    const Ticks t = now + 150;  // level 1
    const uint8_t patch[] = {90, 91, 92, 93};
    // This replaces the whole table without moving the position. The next tick is the second, so
    // it plays 91, not 90.
    ASSERT_EQ(core.PortBWrite(t, h, BUF0, patch, 4, 1, 0), STATUS_OK);
    EXPECT_EQ(core.Level(0, t), 1);
    EXPECT_EQ(core.Level(0, now + 200), 91);
    EXPECT_EQ(core.Level(0, now + 400), 93);
    EXPECT_EQ(core.Level(0, now + 500), 90);
    EXPECT_EQ(core.Level(0, now + 199), 1);
    EXPECT_EQ(core.Level(0, now + 100), 1) << "earlier ticks keep the old bytes";

    // The tick at now + 700 is the seventh, with index 6 % 4 = 2, which is the byte patched here.
    ASSERT_EQ(core.PortWrite8(now + 600, h, BUF0 + 2, 5), STATUS_OK);
    EXPECT_EQ(core.Level(0, now + 700), 5);
}

TEST_F(CoreTest, WriteOutsideTablePlayedDoesNotDisturbIt)
{
    Program(0, 99, 0, {1, 2, 3, 4});
    const uint64_t before = core.Revision();
    const uint8_t other[] = {50, 60};
    // BUF0 + 4 is the first byte after the table, so this tests the exact edge of what is played.
    ASSERT_EQ(core.PortBWrite(now + 150, h, BUF0 + 4, other, 2, 1, 0), STATUS_OK);
    // The revision follows memory as well as the output: it grows though nothing audible changed.
    EXPECT_GT(core.Revision(), before);
    for (int k = 1; k <= 8; ++k)
        EXPECT_EQ(OutputAfter(0, k), (k - 1) % 4 + 1);
}

// ---- Channels, open and close ------------------------------------------------------------

TEST_F(CoreTest, ChannelsAreIndependent)
{
    Program(0, 9, 0, {1, 2, 3});
    // Count 7 with select 1 gives a period of 14, against 10 for channel 0, so the channels tick
    // at different times.
    Program(1, 6, 1, {100, 101});
    ASSERT_EQ(core.PortWrite8(now + 5, h, REG1, 33), STATUS_OK);
    ASSERT_EQ(core.DAStop(now + 25, h, 1), STATUS_OK);  // channel 0 only

    EXPECT_EQ(core.Level(0, now + 5), 0) << "channel 1's register write";
    // The stop at now + 25 came after the ticks at 10 and 20, so the second byte stays.
    EXPECT_EQ(core.Level(0, now + 1000), 2);
    EXPECT_EQ(core.Level(1, now + 13), 33);
    EXPECT_EQ(core.Level(1, now + 14), 100);
    EXPECT_EQ(core.Level(1, now + 28), 101);
    // 1400 / 14 = 100 ticks, so the index is 99 % 2 = 1; one period later the 101st tick plays the
    // first byte.
    EXPECT_EQ(core.Level(1, now + 1400), 101);
    EXPECT_EQ(core.Level(1, now + 1414), 100);
    EXPECT_TRUE(core.View(1, now + 1400).running);
    EXPECT_FALSE(core.View(0, now + 1400).running);

    // One mask stops and starts both.
    ASSERT_EQ(core.DAStart(now + 2000, h, 3), STATUS_OK);
    // Channel 1 was still running at now + 2000, so for it the start was a restart from the first
    // byte. In 100 ticks of time channel 0 makes 10 steps, index 9 % 3 = 0, and channel 1 makes 7,
    // index 6 % 2 = 0.
    ASSERT_EQ(core.DAStop(now + 2100, h, 3), STATUS_OK);
    EXPECT_EQ(core.Level(0, now + 5000), 1);    // 10 ticks of 10, the last at the stop
    EXPECT_EQ(core.Level(1, now + 5000), 100);  // 7 ticks of 14
}

TEST_F(CoreTest, CloseKeepsChannelsPlayingAndReopenGivesNewHandle)
{
    Program(0, 9, 0, {1, 2, 3});
    // Closed before the first tick, so all of the playback checked below happens with no handle
    // open.
    ASSERT_EQ(core.Close(now + 5, h), STATUS_OK);
    EXPECT_EQ(core.OpenHandle(), 0u);
    EXPECT_TRUE(core.View(0, now + 100).running);
    EXPECT_EQ(core.Level(0, now + 30), 3);

    const DeviceHandle again = core.Open(now + 40, 0);
    ASSERT_NE(again, 0u);
    // A handle is not given out again at once; otherwise a caller still holding the old one could
    // drive the new session.
    EXPECT_NE(again, h);
    EXPECT_EQ(core.DAStop(now + 41, h, 1), ERR_NOT_OPEN) << "the stale handle";
    EXPECT_EQ(core.DAStop(now + 41, again, 1), STATUS_OK);
    // The ticks at 10, 20, 30 and 40 came before the stop at 41; the fourth has index 3 % 3 = 0,
    // level 1.
    EXPECT_EQ(core.Level(0, now + 1000), 1);
    uint8_t value = 0;
    ASSERT_EQ(core.ReadByte(BUF0 + 1, &value), STATUS_OK);
    EXPECT_EQ(value, 2) << "memory survives close";
}

TEST(CoreOpen, OneHandleAtATime)
{
    ModuleCore core;
    EXPECT_EQ(core.Open(0, 1), 0u) << "reserved must be 0";
    const DeviceHandle h = core.Open(0, 0);
    ASSERT_NE(h, 0u);
    // A second open returns 0 and leaves the first handle in force.
    EXPECT_EQ(core.Open(1, 0), 0u);
    EXPECT_EQ(core.OpenHandle(), h);
    // A close with another handle is refused and the open one survives, as the close after it
    // shows.
    EXPECT_EQ(core.Close(2, h + 1), ERR_NOT_OPEN);
    EXPECT_EQ(core.Close(2, h), STATUS_OK);
    EXPECT_EQ(core.Close(3, h), ERR_NOT_OPEN) << "closing twice";
    EXPECT_EQ(core.Initialize(3, h), ERR_NOT_OPEN);
    EXPECT_NE(core.Open(4, 0), 0u);
}

TEST(CorePowerUp, BothChannelsStoppedAtZeroAndCannotStartUnset)
{
    ModuleCore core;
    for (int32_t c = 0; c < CHANNEL_COUNT; ++c) {
        const ChannelView v = core.View(c, 0);
        EXPECT_FALSE(v.running);
        EXPECT_FALSE(v.timerSet);
        EXPECT_FALSE(v.parmSet);
        EXPECT_EQ(v.level, 0);
        EXPECT_EQ(v.sampleRateHz, 0.0);
    }
    // Starts at 1 so that a read which stored nothing would not pass for a memory byte of 0.
    uint8_t value = 1;
    ASSERT_EQ(core.ReadByte(BUF1 + 57, &value), STATUS_OK);
    EXPECT_EQ(value, 0);
}

// ---- Refusals ----------------------------------------------------------------------------

struct Refusal {
    // Names the case in gtest's output, through the stream operator below.
    const char* what;
    Status expected;
    // Gets the fixture's core and its open, valid handle. Cases about handles ignore that handle
    // and pass 0, or change it with h + 1 or h ^ 0x80.
    std::function<Status(ModuleCore&, DeviceHandle)> call;
};

std::ostream& operator<<(std::ostream& os, const Refusal& r) { return os << r.what; }

class Refused : public CoreTest, public ::testing::WithParamInterface<Refusal> {};

// Longer than sample RAM, so the case that asks for SAMPLE_RAM_SIZE + 1 bytes has real bytes
// behind its length. The first bytes are not 0, so a write that went through would alter the
// memory compared below.
const uint8_t SOURCE_BYTES[SAMPLE_RAM_SIZE + 4] = {1, 2, 3};

// Channel 1 is set up but stopped; channel 0 has only a timer, so starting it is refused.
TEST_P(Refused, ChangesNothing)
{
    Program(1, 9, 0, {4, 5, 6});
    // Stopped at its start time, before any tick: channel 1 has timer and parameters and so may be
    // started, which is why mask 3 fails for channel 0 alone.
    ASSERT_EQ(core.DAStop(now, h, 2), STATUS_OK);
    ASSERT_EQ(core.DASetCycle(now, h, 0, 24, 0), STATUS_OK);
    ASSERT_EQ(core.PortWrite8(now, h, REG0, 77), STATUS_OK);

    // Revision, memory and both channel views are compared with the state before the call. A
    // refused call must leave no trace, not even a part of a block write.
    const uint64_t revision = core.Revision();
    std::vector<uint8_t> ram(SAMPLE_RAM_SIZE);
    for (uint32_t i = 0; i < SAMPLE_RAM_SIZE; ++i)
        ASSERT_EQ(core.ReadByte(SAMPLE_RAM_BEGIN + i, &ram[i]), STATUS_OK);

    // The cases stamp their calls at 2000, later than `now`, so a call that was wrongly accepted
    // would add a change after the setup.
    const Status status = GetParam().call(core, h);
    EXPECT_EQ(status, GetParam().expected) << StatusName(status);

    EXPECT_EQ(core.Revision(), revision);
    EXPECT_EQ(core.OpenHandle(), h);
    for (uint32_t i = 0; i < SAMPLE_RAM_SIZE; ++i) {
        uint8_t b = 0;
        ASSERT_EQ(core.ReadByte(SAMPLE_RAM_BEGIN + i, &b), STATUS_OK);
        ASSERT_EQ(b, ram[i]) << "byte " << i;
    }
    // Viewed far beyond 2000, so a start, a new timer or a level taken over by the call would show
    // here.
    const ChannelView v0 = core.View(0, now + 100000), v1 = core.View(1, now + 100000);
    EXPECT_FALSE(v0.running);
    EXPECT_FALSE(v0.parmSet);
    EXPECT_EQ(v0.count, 25);
    EXPECT_EQ(v0.level, 77);
    EXPECT_FALSE(v1.running);
    EXPECT_EQ(v1.count, 10);
    EXPECT_EQ(v1.address, BUF1);
    EXPECT_EQ(v1.length, 3);
}

// The cases try to leave one reason for refusal. "DAStart with 0" uses mask 2, the channel that is
// ready, so only the handle is wrong. In "wrapping past 2^32" the end, 0xFFFFFFFF + 2, would be 1
// in 32 bits, so a check on the wrapped sum would see a small address.
INSTANTIATE_TEST_SUITE_P(Inputs, Refused, ::testing::Values(
                                              // Handles: none, wrong, and one from before a close.
                                              Refusal{"Initialize with 0", ERR_NOT_OPEN, [](ModuleCore& c, DeviceHandle) { return c.Initialize(2000, 0); }}, Refusal{"Close with a wrong handle", ERR_NOT_OPEN, [](ModuleCore& c, DeviceHandle h) { return c.Close(2000, h ^ 0x80); }}, Refusal{"DASetCycle with 0", ERR_NOT_OPEN, [](ModuleCore& c, DeviceHandle) { return c.DASetCycle(2000, 0, 0, 24, 0); }}, Refusal{"PortBWrite with a wrong handle", ERR_NOT_OPEN, [](ModuleCore& c, DeviceHandle h) { return c.PortBWrite(2000, h + 1, BUF0, SOURCE_BYTES, 3, 1, 0); }}, Refusal{"DASetParm with 0", ERR_NOT_OPEN, [](ModuleCore& c, DeviceHandle) { return c.DASetParm(2000, 0, 0, BUF0, 100, 1); }}, Refusal{"DAStart with 0", ERR_NOT_OPEN, [](ModuleCore& c, DeviceHandle) { return c.DAStart(2000, 0, 2); }}, Refusal{"DAStop with a wrong handle", ERR_NOT_OPEN, [](ModuleCore& c, DeviceHandle h) { return c.DAStop(2000, h + 1, 1); }}, Refusal{"PortWrite8 with 0", ERR_NOT_OPEN, [](ModuleCore& c, DeviceHandle) { return c.PortWrite8(2000, 0, REG0, 1); }},
                                              // Handle checked before everything else.
                                              Refusal{"bad handle and bad channel", ERR_NOT_OPEN, [](ModuleCore& c, DeviceHandle) { return c.DASetCycle(2000, 0, 5, 24, 9); }},
                                              // Channels.
                                              Refusal{"DASetCycle channel 2", ERR_BAD_CHANNEL, [](ModuleCore& c, DeviceHandle h) { return c.DASetCycle(2000, h, 2, 24, 0); }}, Refusal{"DASetCycle channel -1", ERR_BAD_CHANNEL, [](ModuleCore& c, DeviceHandle h) { return c.DASetCycle(2000, h, -1, 24, 0); }}, Refusal{"DASetParm channel 2", ERR_BAD_CHANNEL, [](ModuleCore& c, DeviceHandle h) { return c.DASetParm(2000, h, 2, BUF0, 100, 1); }}, Refusal{"DASetParm channel INT32_MIN", ERR_BAD_CHANNEL, [](ModuleCore& c, DeviceHandle h) { return c.DASetParm(2000, h, INT32_MIN, BUF0, 100, 1); }},
                                              // Clock select.
                                              Refusal{"clock select 4", ERR_BAD_CLOCK_SELECT, [](ModuleCore& c, DeviceHandle h) { return c.DASetCycle(2000, h, 0, 24, 4); }}, Refusal{"clock select -1", ERR_BAD_CLOCK_SELECT, [](ModuleCore& c, DeviceHandle h) { return c.DASetCycle(2000, h, 0, 24, -1); }},
                                              // Addresses outside modelled memory or crossing its end.
                                              Refusal{"PortBWrite just below sample RAM", ERR_BAD_ADDRESS, [](ModuleCore& c, DeviceHandle h) { return c.PortBWrite(2000, h, SAMPLE_RAM_BEGIN - 1, SOURCE_BYTES, 2, 1, 0); }}, Refusal{"PortBWrite across the end of sample RAM", ERR_BAD_ADDRESS, [](ModuleCore& c, DeviceHandle h) { return c.PortBWrite(2000, h, BUF0 + 1, SOURCE_BYTES, 100, 1, 0); }}, Refusal{"PortBWrite larger than sample RAM", ERR_BAD_ADDRESS, [](ModuleCore& c, DeviceHandle h) { return c.PortBWrite(2000, h, SAMPLE_RAM_BEGIN, SOURCE_BYTES, int32_t(SAMPLE_RAM_SIZE + 1), 1, 0); }}, Refusal{"PortBWrite across the registers' end", ERR_BAD_ADDRESS, [](ModuleCore& c, DeviceHandle h) { return c.PortBWrite(2000, h, REG1, SOURCE_BYTES, 2, 1, 0); }}, Refusal{"PortBWrite above 24 bits", ERR_BAD_ADDRESS, [](ModuleCore& c, DeviceHandle h) { return c.PortBWrite(2000, h, BUF0 | 0x1000000, SOURCE_BYTES, 2, 1, 0); }}, Refusal{"PortBWrite wrapping past 2^32", ERR_BAD_ADDRESS, [](ModuleCore& c, DeviceHandle h) { return c.PortBWrite(2000, h, 0xFFFFFFFF, SOURCE_BYTES, 2, 1, 0); }}, Refusal{"PortWrite8 at 0", ERR_BAD_ADDRESS, [](ModuleCore& c, DeviceHandle h) { return c.PortWrite8(2000, h, 0, 1); }}, Refusal{"PortWrite8 past the registers", ERR_BAD_ADDRESS, [](ModuleCore& c, DeviceHandle h) { return c.PortWrite8(2000, h, REG1 + 1, 1); }}, Refusal{"PortWrite8 at sample RAM end", ERR_BAD_ADDRESS, [](ModuleCore& c, DeviceHandle h) { return c.PortWrite8(2000, h, SAMPLE_RAM_END, 1); }}, Refusal{"DASetParm across sample RAM end", ERR_BAD_ADDRESS, [](ModuleCore& c, DeviceHandle h) { return c.DASetParm(2000, h, 0, BUF0 + 1, 100, 1); }}, Refusal{"DASetParm table in the registers", ERR_BAD_ADDRESS, [](ModuleCore& c, DeviceHandle h) { return c.DASetParm(2000, h, 0, REG0, 2, 1); }}, Refusal{"DASetParm at 24-bit alias of buffer", ERR_BAD_ADDRESS, [](ModuleCore& c, DeviceHandle h) { return c.DASetParm(2000, h, 0, BUF0 + 0xFF000000u, 100, 1); }},
                                              // Lengths.
                                              Refusal{"PortBWrite length 0", ERR_BAD_LENGTH, [](ModuleCore& c, DeviceHandle h) { return c.PortBWrite(2000, h, BUF0, SOURCE_BYTES, 0, 1, 0); }}, Refusal{"PortBWrite length -1", ERR_BAD_LENGTH, [](ModuleCore& c, DeviceHandle h) { return c.PortBWrite(2000, h, BUF0, SOURCE_BYTES, -1, 1, 0); }}, Refusal{"DASetParm length 0", ERR_BAD_LENGTH, [](ModuleCore& c, DeviceHandle h) { return c.DASetParm(2000, h, 0, BUF0, 0, 1); }}, Refusal{"DASetParm length INT32_MIN", ERR_BAD_LENGTH, [](ModuleCore& c, DeviceHandle h) { return c.DASetParm(2000, h, 0, BUF0, INT32_MIN, 1); }},
                                              // Step, width and flags.
                                              Refusal{"step 0", ERR_UNSUPPORTED_STEP, [](ModuleCore& c, DeviceHandle h) { return c.DASetParm(2000, h, 0, BUF0, 100, 0); }}, Refusal{"step 2", ERR_UNSUPPORTED_STEP, [](ModuleCore& c, DeviceHandle h) { return c.DASetParm(2000, h, 0, BUF0, 50, 2); }}, Refusal{"step -1", ERR_UNSUPPORTED_STEP, [](ModuleCore& c, DeviceHandle h) { return c.DASetParm(2000, h, 0, BUF0, 100, -1); }}, Refusal{"width 2", ERR_UNSUPPORTED_WIDTH, [](ModuleCore& c, DeviceHandle h) { return c.PortBWrite(2000, h, BUF0, SOURCE_BYTES, 4, 2, 0); }}, Refusal{"width 0", ERR_UNSUPPORTED_WIDTH, [](ModuleCore& c, DeviceHandle h) { return c.PortBWrite(2000, h, BUF0, SOURCE_BYTES, 4, 0, 0); }}, Refusal{"flags 1", ERR_UNSUPPORTED_WIDTH, [](ModuleCore& c, DeviceHandle h) { return c.PortBWrite(2000, h, BUF0, SOURCE_BYTES, 4, 1, 1); }}, Refusal{"no data", ERR_NO_DATA, [](ModuleCore& c, DeviceHandle h) { return c.PortBWrite(2000, h, BUF0, nullptr, 4, 1, 0); }},
                                              // Masks.
                                              Refusal{"DAStart mask 4", ERR_BAD_MASK, [](ModuleCore& c, DeviceHandle h) { return c.DAStart(2000, h, 4); }}, Refusal{"DAStart mask 0xFF", ERR_BAD_MASK, [](ModuleCore& c, DeviceHandle h) { return c.DAStart(2000, h, 0xFF); }}, Refusal{"DAStop mask 0x82", ERR_BAD_MASK, [](ModuleCore& c, DeviceHandle h) { return c.DAStop(2000, h, 0x82); }},
                                              // Starting a channel that lacks its parameters refuses the whole mask.
                                              Refusal{"DAStart of an unready channel", ERR_CHANNEL_NOT_READY, [](ModuleCore& c, DeviceHandle h) { return c.DAStart(2000, h, 1); }}, Refusal{"DAStart of a ready and an unready channel", ERR_CHANNEL_NOT_READY, [](ModuleCore& c, DeviceHandle h) { return c.DAStart(2000, h, 3); }}));

TEST(CoreStatus, ValuesAreDistinctNamedAndLeaveTheEnginesRefusalFree)
{
    // The list is kept by hand: a new status is covered by these checks only once it is added
    // here.
    const Status all[] = {ERR_NOT_OPEN, ERR_BAD_CHANNEL, ERR_BAD_CLOCK_SELECT, ERR_BAD_ADDRESS,
                          ERR_BAD_LENGTH, ERR_UNSUPPORTED_STEP, ERR_UNSUPPORTED_WIDTH, ERR_BAD_MASK,
                          ERR_NO_DATA, ERR_CHANNEL_NOT_READY, ERR_LINK_LOST, ERR_LINK_TIMEOUT,
                          ERR_MALFORMED_MESSAGE};
    std::set<Status> values;
    std::set<std::string> names;
    for (Status s : all) {
        EXPECT_NE(s, STATUS_OK);
        // 16 must stay unused by every status in the list.
        EXPECT_NE(s, 16);
        values.insert(s);
        names.insert(StatusName(s));
    }
    // A set drops duplicates, so equal sizes mean that no two statuses share a value, and below, a
    // name.
    EXPECT_EQ(values.size(), std::size(all));
    EXPECT_EQ(names.size(), std::size(all));
    // A single status without a name would still be distinct among the names, so the fallback text
    // is looked for separately.
    EXPECT_EQ(names.count("unknown status"), 0u);
    EXPECT_STREQ(StatusName(ERR_BAD_MASK), "ERR_BAD_MASK");
    EXPECT_STREQ(StatusName(12345), "unknown status");
}

// ---- Time ------------------------------------------------------------------------------------

TEST_F(CoreTest, OperationStampedInThePastHappensAtTheLatestTime)
{
    Program(0, 9, 0, {1, 2, 3});
    ASSERT_EQ(core.DAStop(now + 35, h, 1), STATUS_OK);
    // Stamped 30 ticks before the stop. It is not slipped into the past but takes effect at now +
    // 35, and the latest time does not move back.
    ASSERT_EQ(core.PortWrite8(now + 5, h, REG0, 99), STATUS_OK);
    EXPECT_EQ(core.LatestTime(), now + 35);
    EXPECT_EQ(core.Level(0, now + 20), 2) << "history before the latest time is untouched";
    EXPECT_EQ(core.Level(0, now + 35), 99);
}

TEST_F(CoreTest, LevelAtATimeIsPureAndKeepsThePast)
{
    Program(0, 9, 0, Ramp(5));
    // A copy of the first 200 levels, compared again after three later operations.
    std::vector<uint8_t> before(200);
    for (Ticks t = 0; t < 200; ++t)
        before[size_t(t)] = core.Level(0, now + t);

    // The 20th tick, due at this same time, plays first. The new period of 4 then puts the table's
    // first two bytes at now + 204 and now + 208, so the level at now + 210 is 2.
    ASSERT_EQ(core.DASetCycle(now + 200, h, 0, 3, 0), STATUS_OK);
    const uint8_t atChange = core.Level(0, now + 210);
    ASSERT_EQ(core.PortWrite8(now + 300, h, REG0, 1), STATUS_OK);
    ASSERT_EQ(core.DAStop(now + 400, h, 1), STATUS_OK);
    for (Ticks t = 0; t < 200; ++t)
        ASSERT_EQ(core.Level(0, now + t), before[size_t(t)]) << t;
    EXPECT_EQ(core.Level(0, now + 210), atChange) << "a time after one change, asked again after later ones";
}

// Times far from the origin: every operation and query stays defined (the sanitizers check the
// arithmetic), and times beyond the core's range act as the nearer bound.
TEST(CoreTime, ExtremeTimesAreBoundedNotOverflowed)
{
    constexpr Ticks MAX = std::numeric_limits<Ticks>::max();
    constexpr Ticks MIN = std::numeric_limits<Ticks>::min();
    // Both ends of the type, both ends of the core's range, and times just inside or outside them.
    const Ticks starts[] = {MIN, -TIME_LIMIT, -1, TIME_LIMIT - 1000, TIME_LIMIT, MAX - 5, MAX};
    for (Ticks at : starts) {
        ModuleCore core;
        const DeviceHandle h = core.Open(at, 0);
        ASSERT_NE(h, 0u) << at;
        const uint8_t table[] = {10, 20, 30};
        ASSERT_EQ(core.PortBWrite(at, h, BUF0, table, 3, 1, 0), STATUS_OK) << at;
        // Starts with the slowest timer, period 65536 << 3 = 524288, so that the first scheduled
        // tick lies far ahead. The period of 1 set after the start replaces it at the same time.
        ASSERT_EQ(core.DASetCycle(at, h, 0, 0xFFFF, 3), STATUS_OK) << at;
        ASSERT_EQ(core.DASetParm(at, h, 0, BUF0, 3, 1), STATUS_OK) << at;
        ASSERT_EQ(core.DAStart(at, h, 1), STATUS_OK) << at;
        ASSERT_EQ(core.DASetCycle(at, h, 0, 0, 0), STATUS_OK) << at;
        // Times outside the range act as its nearer end. For a start at TIME_LIMIT - 1000, a query
        // at MAX reads TIME_LIMIT, 1000 ticks later: index 999 % 3 = 0, level 10. A start at
        // TIME_LIMIT has no room for a tick, so the level stays 0.
        const Ticks bounded = std::clamp(at, -TIME_LIMIT, TIME_LIMIT);
        EXPECT_EQ(core.LatestTime(), bounded) << at;

        // The first tick comes one period (1 tick) after the start, where the range allows it.
        EXPECT_EQ(core.Level(0, MAX), bounded < TIME_LIMIT ? table[(TIME_LIMIT - bounded - 1) % 3] : 0) << at;
        // MIN acts as -TIME_LIMIT. Even a channel started exactly there has its first tick one
        // later, so the level is 0 for each start.
        EXPECT_EQ(core.Level(0, MIN), 0) << at;
        EXPECT_EQ(core.View(0, MAX).running, true) << at;
        ASSERT_EQ(core.DAStop(MAX, h, 1), STATUS_OK) << at;
        ASSERT_EQ(core.PortWrite8(MAX, h, REG0, 77), STATUS_OK) << at;
        EXPECT_EQ(core.Level(0, MAX), 77) << at;
        uint8_t value = 0;
        ASSERT_EQ(core.ReadByte(REG0, &value), STATUS_OK);
        EXPECT_EQ(value, 77) << at;
        // Dropping history up to the far end must keep the state in force, and a later call with
        // an earlier time must bring no harm: the level is still 77.
        core.DiscardBefore(MAX);
        core.DiscardBefore(MIN);
        EXPECT_EQ(core.Level(0, TIME_LIMIT), 77) << at;
    }
}

TEST(CoreTime, RenderWindowsOutsideTheRangeAreRefused)
{
    constexpr Ticks MAX = std::numeric_limits<Ticks>::max();
    constexpr Ticks MIN = std::numeric_limits<Ticks>::min();
    struct Case {
        Ticks start;
        Ticks samplePeriod;
        size_t count;
        Status expected;
    };
    // The rule is about the last sample, start + (count - 1) * samplePeriod. From TIME_LIMIT - 3,
    // four samples end on the bound and five end one past it. In the last case the product does
    // not fit in 64 bits, so the check itself must not overflow.
    const Case cases[] = {
        {-TIME_LIMIT, 1, 4, STATUS_OK},
        {TIME_LIMIT - 3, 1, 4, STATUS_OK},  // last sample at the bound
        {TIME_LIMIT - 3, 1, 5, ERR_BAD_LENGTH},
        {TIME_LIMIT, 1, 1, STATUS_OK},
        {TIME_LIMIT + 1, 1, 1, ERR_BAD_LENGTH},
        {-TIME_LIMIT - 1, 1, 1, ERR_BAD_LENGTH},
        {MIN, 1, 4, ERR_BAD_LENGTH},
        {MAX, 1, 1, ERR_BAD_LENGTH},
        {0, MAX, 2, ERR_BAD_LENGTH},
        {0, TIME_LIMIT, 2, STATUS_OK},
        {-TIME_LIMIT, TIME_LIMIT, 3, STATUS_OK},
        {-TIME_LIMIT, TIME_LIMIT, 4, ERR_BAD_LENGTH},
        {0, 1 << 20, std::numeric_limits<size_t>::max(), ERR_BAD_LENGTH},
    };
    ModuleCore core;
    const DeviceHandle h = core.Open(0, 0);
    const uint8_t table[] = {1, 2, 3, 4, 5};
    ASSERT_EQ(core.PortBWrite(0, h, BUF0, table, 5, 1, 0), STATUS_OK);
    ASSERT_EQ(core.DASetCycle(0, h, 0, 6, 2), STATUS_OK);
    ASSERT_EQ(core.DASetParm(0, h, 0, BUF0, 5, 1), STATUS_OK);
    ASSERT_EQ(core.DAStart(0, h, 1), STATUS_OK);
    for (const Case& c : cases) {
        // 0xEE is not in the table and is not the power-up level, so a byte still holding it was
        // not written. The fifth byte guards the end: the accepted windows have at most four
        // samples.
        uint8_t out[5] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
        // Caps the comparison at the four bytes in front of the guard; the larger counts belong to
        // refused cases.
        const size_t n = std::min<size_t>(c.count, 4);
        const Status status = core.Render(0, c.start, c.samplePeriod, c.count, out);
        EXPECT_EQ(status, c.expected) << c.start << " " << c.samplePeriod << " " << c.count;
        if (status == STATUS_OK) {
            for (size_t i = 0; i < n; ++i)
                EXPECT_EQ(out[i], core.Level(0, c.start + Ticks(i) * c.samplePeriod)) << c.start << " sample " << i;
        } else {
            EXPECT_EQ(out[0], 0xEE) << "a refused render wrote";
        }
        EXPECT_EQ(out[4], 0xEE) << "wrote past the window";
    }
}

TEST_F(CoreTest, DiscardBeforeKeepsLaterAnswers)
{
    Program(0, 9, 0, Ramp(4));
    // Spreads twenty changes over the four table bytes, at now + 100 to now + 2000, so about half
    // lie before the cut made below.
    for (int i = 1; i <= 20; ++i)
        ASSERT_EQ(core.PortWrite8(now + 100 * i, h, BUF0 + uint32_t(i % 4), uint8_t(i)), STATUS_OK);
    std::vector<uint8_t> later(1500);
    // Covers now + 1000 to now + 2499, one sample per tick of time, so the window includes the
    // changes from the cut onwards.
    ASSERT_EQ(core.Render(0, now + 1000, 1, later.size(), later.data()), STATUS_OK);

    const size_t kept = core.HistoryLength(0);
    core.DiscardBefore(now + 1000);
    EXPECT_LT(core.HistoryLength(0), kept);
    // The change in force at the cut has to stay, or there would be no state to answer from.
    EXPECT_GE(core.HistoryLength(0), 1u);
    std::vector<uint8_t> after(later.size());
    ASSERT_EQ(core.Render(0, now + 1000, 1, after.size(), after.data()), STATUS_OK);
    EXPECT_EQ(after, later);
}

TEST_F(CoreTest, HistoryStaysBoundedUnderManyChanges)
{
    Program(0, 9, 0, Ramp(4));
    // Three times the limit, so the channel's list fills up and then has to drop old entries for
    // each new one.
    const int writes = int(MAX_HISTORY) * 3;
    for (int i = 1; i <= writes; ++i)
        ASSERT_EQ(core.PortWrite8(now + 7 * i, h, REG0, uint8_t(i)), STATUS_OK);
    const Ticks last = now + 7 * writes;
    EXPECT_EQ(core.HistoryLength(0), MAX_HISTORY);
    EXPECT_EQ(core.Level(0, last), uint8_t(writes));
    // Writes are 7 apart and ticks 10 apart, so some fall together. The tick goes first, so at its
    // own time a write decides the level.
    EXPECT_EQ(core.Level(0, last - 7), uint8_t(writes - 1));
    EXPECT_TRUE(core.View(0, last).running);
    // The oldest changes are forgotten; a query before the kept history answers as at its start.
    const uint8_t earliest = core.Level(0, now);
    // Both times lie before the oldest change kept, so both get the state the kept history begins
    // with.
    EXPECT_EQ(core.Level(0, now - 1000), earliest);
}

// A stretch, stepped through tick by tick as its fields say, gives the level Level gives at
// every time of it, across starts, stops, register writes, table writes and timer changes.
TEST_F(CoreTest, StretchesDescribeTheOutputStepByStep)
{
    Program(0, 6, 1, Ramp(5));                                         // period 14
    ASSERT_EQ(core.PortWrite8(now + 40, h, REG0, 200), STATUS_OK);     // held until the next tick
    ASSERT_EQ(core.PortWrite8(now + 75, h, BUF0 + 2, 99), STATUS_OK);  // heard from the next tick
    ASSERT_EQ(core.DASetCycle(now + 101, h, 0, 2, 0), STATUS_OK);      // period 3, one period later
    ASSERT_EQ(core.DAStop(now + 160, h, 1), STATUS_OK);
    ASSERT_EQ(core.PortWrite8(now + 170, h, REG0, 7), STATUS_OK);
    ASSERT_EQ(core.DAStart(now + 190, h, 1), STATUS_OK);
    // Begins before the start and ends after the last change, so the walk takes in the power-up
    // state and the final, open-ended one.
    const Ticks from = now - 20, to = now + 260;

    OutputStretch s;
    int stretches = 0;
    // Each stretch begins where the last one ended. The check that s.end is beyond t also keeps
    // this loop moving.
    for (Ticks t = from; t < to; t = s.end) {
        ASSERT_TRUE(core.Stretch(0, t, &s));
        ASSERT_LE(s.begin, t);
        ASSERT_GT(s.end, t);
        ++stretches;
        // Clipped to the window because the first and last stretches reach to the ends of the time
        // type.
        for (Ticks u = std::max(s.begin, from); u < std::min(s.end, to); ++u) {
            uint8_t expected = s.levelAtBegin;
            // Before firstTick the level is the one held at the stretch's begin. After the timer
            // change at 101, seven ticks have played, so the tick at 104 takes index 7 % 5 = 2,
            // the byte patched to 99.
            if (s.running && u >= s.firstTick)
                expected = s.table[size_t((s.firstIndex + (u - s.firstTick) / s.tickPeriod) % s.length)];
            ASSERT_EQ(expected, core.Level(0, u)) << "at " << u - now;
        }
    }
    // The calls Program() makes share one time and so give one stretch: no stretch is empty.
    EXPECT_EQ(stretches, 8);  // power-up, the start and six changes
    ASSERT_TRUE(core.Stretch(0, std::numeric_limits<Ticks>::min(), &s));
    EXPECT_EQ(s.begin, std::numeric_limits<Ticks>::min());  // the power-up state
    EXPECT_FALSE(s.running);
    // With no later change, the last stretch runs on without end.
    ASSERT_TRUE(core.Stretch(0, to, &s));
    EXPECT_EQ(s.end, std::numeric_limits<Ticks>::max());
    // A channel that does not exist and a missing result both give false.
    EXPECT_FALSE(core.Stretch(2, now, &s));
    EXPECT_FALSE(core.Stretch(0, now, nullptr));
}

TEST_F(CoreTest, HistoryBeginMovesWhenHistoryIsDropped)
{
    EXPECT_EQ(core.HistoryBegin(0), std::numeric_limits<Ticks>::min());
    Program(0, 9, 0, Ramp(4));
    for (int i = 1; i <= 10; ++i)
        ASSERT_EQ(core.PortWrite8(now + 100 * i, h, REG0, uint8_t(i)), STATUS_OK);
    // The cut falls between the changes at 500 and 550 + 50. The one at 500 still decides the
    // level at 550, so it is kept and becomes the new beginning.
    core.DiscardBefore(now + 550);
    EXPECT_EQ(core.HistoryBegin(0), now + 500);  // the change in force then
    // Each channel has its own history: changes to channel 0 do not move channel 1's beginning.
    EXPECT_EQ(core.HistoryBegin(1), std::numeric_limits<Ticks>::min());
    // A channel that does not exist answers 0, not the MIN of an untouched history.
    EXPECT_EQ(core.HistoryBegin(5), 0);
    // Exactly as many changes as the history holds push out all the older ones, so it now begins
    // at the first of these, now + 2001.
    for (int i = 1; i <= int(MAX_HISTORY); ++i)
        ASSERT_EQ(core.PortWrite8(now + 2000 + i, h, REG0, uint8_t(i)), STATUS_OK);
    EXPECT_EQ(core.HistoryBegin(0), now + 2000 + 1);
}

// ---- Render ------------------------------------------------------------------------------

// Render must equal Level sample by sample, whatever the ratio of the sample period to the tick
// period, where the window starts, and across changes of state inside the window.
struct RenderCase {
    const char* what;
    uint16_t countMinusOne;
    int32_t select;
    int32_t length;
    // In reference ticks, independent of the timer: it may be shorter than, equal to or far longer
    // than the tick period.
    Ticks samplePeriod;
    Ticks startOffset;  // from the channel's start; negative starts before it
    size_t count;
    bool changes;  // timer, table, register and stop changes inside the window
};

std::ostream& operator<<(std::ostream& os, const RenderCase& c) { return os << c.what; }

class RenderMatchesLevel : public CoreTest, public ::testing::WithParamInterface<RenderCase> {};

// In "samples many ticks apart" the period is 3 and samples are 1001 apart, so over 300 ticks pass
// between two of them and the 100-byte table wraps several times. "Slowest timer" needs its 50000
// samples: they span 1,250,000 ticks of time, just enough for two ticks at 524288 and 1048576.
INSTANTIATE_TEST_SUITE_P(Windows, RenderMatchesLevel, ::testing::Values(RenderCase{"1 MHz out, 100 kHz table", 249, 0, 100, 25, 0, 30000, false}, RenderCase{"1 MHz out, 1 MHz table", 24, 0, 100, 25, 3, 30000, false}, RenderCase{"1 MHz out, 781.25 kHz table", 31, 0, 100, 25, -1000, 30000, false}, RenderCase{"samples slower than ticks, uneven", 6, 0, 7, 23, 11, 20000, false}, RenderCase{"samples many ticks apart", 2, 0, 100, 1001, 0, 5000, false}, RenderCase{"sample period equals tick period, odd phase", 9, 1, 13, 20, 7, 5000, false}, RenderCase{"one sample per reference tick", 4, 0, 3, 1, -3, 4000, false}, RenderCase{"slowest timer", 65535, 3, 100, 25, 0, 50000, false}, RenderCase{"window starts long after the start", 12302, 0, 100, 25, 123456789, 20000, false}, RenderCase{"changes inside, fast samples", 249, 0, 100, 25, -500, 40000, true}, RenderCase{"changes inside, slow samples", 9, 0, 100, 7, 0, 40000, true}, RenderCase{"changes inside, samples far apart", 9, 0, 5, 333, 0, 3000, true}));

TEST_P(RenderMatchesLevel, SampleBySample)
{
    const RenderCase& c = GetParam();
    std::vector<uint8_t> table(size_t(c.length));
    // 37 is odd, so the values taken modulo 256 do not repeat within a table of up to 256 bytes,
    // and a wrong index gives a wrong level.
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = uint8_t(i * 37 + 11);
    Program(0, c.countMinusOne, c.select, table);
    const Ticks start = now + c.startOffset;
    // The length of the window in reference ticks; the changes are placed at fractions of it, so
    // they fall inside for every sample period.
    const Ticks span = Ticks(c.count) * c.samplePeriod;
    if (c.changes) {
        const uint8_t patch[] = {250, 251, 252};
        // The changes must be made in rising order of time, 1/7, 1/5, 1/4, 1/3, 1/2 and 2/3 of the
        // span, since one stamped earlier than the latest would take effect at the latest time
        // instead.
        ASSERT_EQ(core.DASetCycle(start + span / 7, h, 0, 30, 0), STATUS_OK);
        ASSERT_EQ(core.PortBWrite(start + span / 5, h, BUF0 + 1, patch, 3, 1, 0), STATUS_OK);
        ASSERT_EQ(core.PortWrite8(start + span / 4, h, REG0, 3), STATUS_OK);
        ASSERT_EQ(core.DASetParm(start + span / 3, h, 0, BUF0 + 2, 4, 1), STATUS_OK);
        ASSERT_EQ(core.DAStop(start + span / 2, h, 1), STATUS_OK);
        // One tick of time after the stop, so the window also holds a level set on a stopped
        // channel, which stays until the restart's first tick.
        ASSERT_EQ(core.PortWrite8(start + span / 2 + 1, h, REG0, 9), STATUS_OK);
        ASSERT_EQ(core.DAStart(start + span * 2 / 3, h, 1), STATUS_OK);
    }

    // One byte more than asked for, as a guard against writing past the end.
    std::vector<uint8_t> out(c.count + 1, 0xEE);
    ASSERT_EQ(core.Render(0, start, c.samplePeriod, c.count, out.data()), STATUS_OK);
    EXPECT_EQ(out[c.count], 0xEE) << "wrote past the end";
    std::set<uint8_t> seen;
    for (size_t i = 0; i < c.count; ++i) {
        ASSERT_EQ(out[i], core.Level(0, start + Ticks(i) * c.samplePeriod)) << "sample " << i;
        seen.insert(out[i]);
    }
    // Guards against a comparison of constant output. The slowest timer just passes, with 0, 11
    // and 48.
    EXPECT_GT(seen.size(), 2u) << "the window should show playback";
}

TEST_F(CoreTest, RenderRefusesBadArgumentsAndWritesNothing)
{
    uint8_t out[4] = {1, 2, 3, 4};
    EXPECT_EQ(core.Render(2, now, 25, 4, out), ERR_BAD_CHANNEL);
    EXPECT_EQ(core.Render(-1, now, 25, 4, out), ERR_BAD_CHANNEL);
    // A sample period must be above 0; zero and negative ones are reported as a bad length.
    EXPECT_EQ(core.Render(0, now, 0, 4, out), ERR_BAD_LENGTH);
    EXPECT_EQ(core.Render(0, now, -25, 4, out), ERR_BAD_LENGTH);
    EXPECT_EQ(core.Render(0, now, 25, 4, nullptr), ERR_NO_DATA);
    // An empty window needs no buffer, so null is refused only when there are samples to store.
    EXPECT_EQ(core.Render(0, now, 25, 0, nullptr), STATUS_OK);
    EXPECT_EQ(out[0] + out[1] + out[2] + out[3], 10);
}

TEST_F(CoreTest, RenderOfSineAtOneKilohertzRepeatsEveryMillisecond)
{
    // What the panel asks for a 1 kHz sine: select 0, count 250, 100 bytes.
    std::vector<uint8_t> sine(100);
    // Two straight ramps, not a sine curve: even values from 128 to 226, then odd ones from 255
    // down to 157. All 100 differ, so each position can be recognised.
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = uint8_t(i < 50 ? 128 + i * 2 : 255 - (i - 50) * 2);
    Program(0, 249, 0, sine);
    std::vector<uint8_t> out(1000000);
    // Samples are 25 apart and ticks 250 apart, so each table byte fills ten samples and 1000
    // samples make one pass.
    ASSERT_EQ(core.Render(0, now + 250, 25, out.size(), out.data()), STATUS_OK);  // from the first tick
    for (size_t i = 0; i < 1000; ++i)
        ASSERT_EQ(out[i], sine[i / 10]) << i;
    // 997 has no factor in common with 1000, so the roughly thousand samples checked here fall on
    // every position within the millisecond.
    for (size_t i = 1000; i < out.size(); i += 997)
        ASSERT_EQ(out[i], out[i % 1000]) << i;
    // 25,000,000 / 250 = 100,000 samples a second, over 100 samples to a period.
    EXPECT_EQ(core.View(0, now).outputFrequencyHz, 1000.0);
}

}  // namespace
