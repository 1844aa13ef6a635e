// Sweeps with the instrument's clock in the test's hands: every timer step against the sweep's
// formula (linear and logarithmic, ticks at uneven intervals), only changed values sent, each a
// single DASetCycle, FREQ? and the SWEeping bit while it runs, the return to FREQ, a panel change
// ending it, and the settings' defaults and limits.
#include "expected_calls.h"
#include "instrument_fixture.h"
#include "sample_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace scpi;

constexpr int64_t H = 0x51;

// The timer setting for f hertz, as DASetCycle's arguments (countMinusOne, select).
std::vector<int64_t> Timer(int channel, double hertz)
{
    const std::optional<SampleCycle> cycle = ChooseSampleCycle(static_cast<int32_t>(std::lround(hertz * 100)));
    return {H, channel, cycle->count - 1, cycle->clockSelect};
}

class SweepTest : public InstrumentFixture {
protected:
    void SetUp() override
    {
        InstrumentFixture::SetUp();
        instrument.SetClock([this] { return now; });
    }
    double now = 1000.0;
};

TEST_F(SweepTest, TimerFollowsTheFormulaByTheClock)
{
    struct Row {
        const char* spacing;
        double seconds;
        double (*formula)(double t, double T);
    };
    const Row rows[] = {
        {"LIN", 1.0, [](double t, double T) { return 100 + (10000 - 100) * t / T; }},
        {"LOG", 1.0, [](double t, double T) { return 100 * std::pow(100.0, t / T); }},
        {"LIN", 10.0, [](double t, double T) { return 100 + (10000 - 100) * t / T; }},
        {"LOG", 10.0, [](double t, double T) { return 100 * std::pow(100.0, t / T); }},
    };
    for (const Row& row : rows) {
        Run("*RST");
        Run("SOUR2:FREQ:STAR 100;STOP 10 KHZ;:SOUR2:SWE:TIME " + std::to_string(row.seconds) + ";SPAC " + row.spacing +
            ";STAT ON");
        const double started = now;
        module.calls.clear();
        Run("OUTP2 ON");
        ASSERT_EQ(module.calls.size(), 6u) << Describe(module.calls);
        EXPECT_EQ(First(module.calls, 5), StartCalls(H, 1, 249, 0, Wave::Sine)) << "OUTP ON plays FREQ first";
        EXPECT_EQ(module.calls[5], ::Call("ORTX_DASetCycle", Timer(1, 100)));
        std::vector<int64_t> held = module.calls[5].args;
        // Two and a half passes, ticks 1 to 9 ms apart.
        int steps = 0;
        for (int i = 0; now - started < 2.5 * row.seconds; ++i) {
            now += 0.001 * (1 + (i * 7) % 9);
            module.calls.clear();
            instrument.Tick();
            const double t = std::fmod(now - started, row.seconds);
            const std::vector<int64_t> expected = Timer(1, row.formula(t, row.seconds));
            if (expected == held) {
                ASSERT_TRUE(module.calls.empty()) << "no call when the value holds: " << Describe(module.calls);
            } else {
                ASSERT_EQ(module.calls, std::vector<ModuleCall>{::Call("ORTX_DASetCycle", expected)}) << row.spacing << " t=" << t;
                held = expected;
                ++steps;
            }
        }
        EXPECT_GT(steps, 100) << row.spacing;
        const double t = std::fmod(now - started, row.seconds);
        const int achieved = static_cast<int>((ChooseSampleCycle(static_cast<int32_t>(std::lround(row.formula(t, row.seconds) * 100)))->achievedRate + 50) / 100);
        EXPECT_EQ(Run("SOUR2:FREQ?;:STAT:OPER:COND?"), std::to_string(achieved) + ";" + std::to_string(512 + 8));
    }
    EXPECT_EQ(Errors(), std::vector<int>{});
}

// A host that ticks only when SecondsToNextTick says (a little late, as a sleeping thread wakes):
// the timer never holds a value more than SWEEP_TICK_SPACING_S (and the lateness) after the
// formula left it, ticks come no closer than that spacing, and a sweep whose value changes
// seldom is ticked about as seldom.
TEST_F(SweepTest, TicksWhenAskedKeepTheTimerUpToDate)
{
    struct Row {
        const char* settings;
        double seconds;
        double (*formula)(double t, double T);
        double passes;
    };
    const Row rows[] = {
        {"STAR 100;STOP 10000;:SWE:SPAC LOG", 1.0, [](double t, double T) { return 100 * std::pow(100.0, t / T); }, 2.5},
        {"STAR 100;STOP 10000;:SWE:SPAC LIN", 10.0, [](double t, double T) { return 100 + 9900 * t / T; }, 1.2},
        {"STAR 1000;STOP 500;:SWE:SPAC LIN", 2.0, [](double t, double T) { return 1000 - 500 * t / T; }, 2.5},
        {"STAR 100;STOP 120;:SWE:SPAC LIN", 20.0, [](double t, double T) { return 100 + 20 * t / T; }, 1.1},
    };
    const double late = 0.0013;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.settings);
        Run("*RST");
        Run(std::string("FREQ:") + row.settings + ";:SWE:TIME " + std::to_string(row.seconds) + ";STAT ON");
        const double started = now;
        Run("OUTP ON");
        const auto value = [&](double moment) { return Timer(0, row.formula(std::fmod(moment - started, row.seconds), row.seconds)); };
        std::vector<int64_t> held = value(now);
        int idle = 0;  // ticks that changed nothing, though asked for before the longest wait
        int changes = 0;
        double lastTick = now;
        while (now - started < row.passes * row.seconds) {
            const double wait = instrument.SecondsToNextTick();
            ASSERT_GE(wait, 0.0);
            ASSERT_LE(wait, SWEEP_LONGEST_WAIT_S);
            // Until the tick, the held value may have gone stale only that long ago.
            const double tick = now + wait + late;
            for (double moment = now; moment < tick; moment += 0.0001)
                if (value(moment) != held) {
                    ASSERT_LE(tick - moment, SWEEP_TICK_SPACING_S + late + 0.0002) << "stale from " << moment - started;
                    break;
                }
            now = tick;
            module.calls.clear();
            instrument.Tick();
            ASSERT_GE(now - lastTick, SWEEP_TICK_SPACING_S) << "at " << now - started;
            lastTick = now;
            if (value(now) != held) {
                held = value(now);
                ASSERT_EQ(module.calls, std::vector<ModuleCall>{::Call("ORTX_DASetCycle", held)}) << now - started;
                ++changes;
            } else {
                ASSERT_TRUE(module.calls.empty()) << Describe(module.calls);
                idle += wait < SWEEP_LONGEST_WAIT_S;
            }
        }
        EXPECT_GT(changes, 10);
        // A tick is asked for when a change is due: one that finds none is a change the halving
        // placed a hair early, now and then.
        EXPECT_LE(idle, changes / 20 + 1) << "changes " << changes;
    }
    Run("SWE:STAT OFF");
    EXPECT_EQ(instrument.SecondsToNextTick(), SWEEP_LONGEST_WAIT_S) << "nothing sweeps";
    EXPECT_EQ(Errors(), std::vector<int>{});
}

TEST_F(SweepTest, TimedFromTheLaterOfStateAndOutputAndEndedAsAsked)
{
    Run("OUTP ON;:FREQ 500;:FREQ:STAR 200;STOP 400");
    now += 5.0;
    module.calls.clear();
    Run("SWE:STAT ON");
    EXPECT_EQ(module.calls, std::vector<ModuleCall>{::Call("ORTX_DASetCycle", Timer(0, 200))}) << "starts at f0 now";
    now += 0.5;
    module.calls.clear();
    instrument.Tick();
    EXPECT_EQ(module.calls, std::vector<ModuleCall>{::Call("ORTX_DASetCycle", Timer(0, 300))});
    EXPECT_EQ(Run("FREQ?;SWE:STAT?"), "300;1");

    // A new function plays at FREQ; the sweep's value follows at once.
    module.calls.clear();
    Run("FUNC SQU");
    ASSERT_EQ(module.calls.size(), 6u);
    EXPECT_EQ(module.calls[5], ::Call("ORTX_DASetCycle", Timer(0, 300)));

    // OFF: one timer setting back to FREQ, the table untouched.
    module.calls.clear();
    Run("SWE:STAT OFF");
    EXPECT_EQ(module.calls, std::vector<ModuleCall>{::Call("ORTX_DASetCycle", Timer(0, 500))});
    EXPECT_EQ(Run("FREQ?;:STAT:OPER:COND?"), "500;256");
    now += 0.3;
    module.calls.clear();
    instrument.Tick();
    EXPECT_TRUE(module.calls.empty());

    // Output off stops the sweep; on again starts it from f0.
    Run("SWE:STAT ON;:OUTP OFF");
    module.calls.clear();
    now += 0.25;
    instrument.Tick();
    EXPECT_TRUE(module.calls.empty());
    Run("OUTP ON");
    ASSERT_EQ(module.calls.size(), 6u);
    EXPECT_EQ(module.calls[5], ::Call("ORTX_DASetCycle", Timer(0, 200)));

    EXPECT_EQ(Run("STAT:OPER:COND?"), "264");
    EXPECT_EQ(Errors(), std::vector<int>{});
}

// On the panel's model: a click that plays the sweeping channel ends its sweep and keeps the
// panel's setting; the other channel's sweep goes on.
TEST(SweepOnPanelTest, PanelClickEndsThatChannelsSweep)
{
    RecordingModule& module = RecordingModule::Instance();
    module.Reset();
    DeviceHandle handle = 0x51;
    ChannelModel model{handle};
    RemoteInstrument instrument{model, "Tavolin", "1"};
    double now = 50.0;
    instrument.SetClock([&] { return now; });
    std::string response;
    instrument.Execute("SWE:STAT ON;:SOUR2:SWE:STAT ON;:OUTP ON;:OUTP2 ON", response);
    EXPECT_TRUE(instrument.Sweeping());
    int32_t frequency = 700;
    ASSERT_EQ(model.Play(0, WAVE_SQUARE, &frequency, KeptFrequency::Shown), 0);
    instrument.ModelChanged();
    module.calls.clear();
    now += 0.5;
    instrument.Tick();
    EXPECT_EQ(module.calls, std::vector<ModuleCall>{::Call("ORTX_DASetCycle", Timer(1, 550))}) << Describe(module.calls);
    ASSERT_TRUE(instrument.Execute("SWE:STAT?;:FREQ?;FUNC?;:SOUR2:SWE:STAT?", response));
    EXPECT_EQ(response, "0;700;SQU;1");
}

TEST_F(SweepTest, SettingsDefaultsAndLimits)
{
    EXPECT_EQ(Run("FREQ:STAR?;STOP?;:SWE:TIME?;SPAC?;STAT?"), "100;1000;1;LIN;0");
    Run("SOUR2:FREQ:STAR 1.5;STOP MAX;:SOUR2:SWE:TIME 20 MS;SPAC LOG;STAT ON");
    EXPECT_EQ(Run("SOUR2:FREQ:STAR?;STOP?;STAR? MAX;STOP? DEF;:SOUR2:SWE:TIME?;SPAC?;STAT?"), "1.5;10000;10000;1000;0.02;LOG;1");
    EXPECT_EQ(Run("FREQ:STAR?"), "100") << "each channel has its own";
    struct Row {
        const char* line;
        int error;
    };
    const Row rows[] = {
        {"FREQ:STAR 0.5", ERR_DATA_OUT_OF_RANGE},
        {"FREQ:STOP 10001", ERR_DATA_OUT_OF_RANGE},
        {"SWE:TIME 0.009", ERR_DATA_OUT_OF_RANGE},
        {"SWE:TIME 3601", ERR_DATA_OUT_OF_RANGE},
        {"SWE:TIME 1 HZ", ERR_INVALID_SUFFIX},
        {"SWE:SPAC CUBIC", ERR_ILLEGAL_PARAMETER},
        {"SWE:STAT MAYBE", ERR_ILLEGAL_PARAMETER},
        {"FREQ:STAR? 5", ERR_ILLEGAL_PARAMETER},
    };
    for (const Row& row : rows) {
        Run(row.line);
        EXPECT_EQ(Errors(), std::vector<int>{row.error}) << row.line;
    }
    Run("*RST");
    EXPECT_EQ(Run("SOUR2:FREQ:STAR?;STOP?;:SOUR2:SWE:TIME?;SPAC?;STAT?"), "100;1000;1;LIN;0");
    EXPECT_TRUE(module.calls.size() == 4u) << Describe(module.calls);  // *RST's two stops
}

}  // namespace
