// What SetWaveOutput tells the module, in which order, and what it hands back, through the
// recording stand-in: frequencies at the clamp and rounding edges, both channels, the stop
// paths, and a failure injected at each call.
#include "channel_output.h"

#include "expected_calls.h"
#include "module_map.h"
#include "recording_module.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr DeviceHandle TEST_HANDLE = 0x51;

using Calls = std::vector<ModuleCall>;
using Names = std::vector<std::string>;

Calls Concat(Calls head, const Calls& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

class ChannelOutputTest : public ::testing::Test {
protected:
    void SetUp() override { RecordingModule::Instance().Reset(); }
    RecordingModule& module = RecordingModule::Instance();
};

struct FrequencyRow {
    int32_t requested;
    int64_t sent;
    int64_t select;
    int32_t shown;
};

// Around the 10 kHz cap, the select switch points, rounding the achieved rate back to hertz, and
// the count one slower where only that one shows the request.
TEST_F(ChannelOutputTest, FrequencyIsClampedSetAndShownAsAchieved)
{
    const FrequencyRow rows[] = {
        {1, 62499, 2, 1},
        {2, 62499, 1, 2},
        {3, 41665, 1, 3},
        {4, 62499, 0, 4},  // the lowest whole frequency on the fastest clock
        {123, 2031, 0, 123},
        {454, 550, 0, 454},  // count 550 would show 455; 551 shows 454
        {470, 531, 0, 470},  // count 531 would show 471 (470.80 Hz); 532 gives 469.92 Hz
        {471, 530, 0, 471},
        {794, 314, 0, 794},
        {1234, 201, 0, 1238},  // neither 202 (1,237.6 Hz) nor 203 (1,231.5 Hz) shows 1234
        {7777, 31, 0, 7813},   // 781,250 samples/s: 7,812.5 Hz rounds up
        {7813, 31, 0, 7813},   // count 32 again, not 31 (8,064.5 Hz)
        {7943, 30, 0, 8065},   // count 32 would show 7813: the faster setting stays
        {8065, 30, 0, 8065},
        {9999, 24, 0, 10000},
        {10000, 24, 0, 10000},
        {10001, 24, 0, 10000},
        {INT32_MAX, 24, 0, 10000},
    };
    for (const FrequencyRow& row : rows) {
        module.Reset();
        int32_t frequency = row.requested;
        EXPECT_EQ(SetWaveOutput(TEST_HANDLE, 0, WAVE_SINE, &frequency), 0) << row.requested;
        EXPECT_EQ(frequency, row.shown) << row.requested;
        const Calls expected = StartCalls(TEST_HANDLE, 0, row.sent, row.select, Wave::Sine);
        EXPECT_EQ(module.calls, expected) << row.requested << "\n"
                                          << Describe(module.calls);
    }
}

TEST_F(ChannelOutputTest, EachKindLoadsItsTableIntoTheChannelsBuffer)
{
    for (int32_t channel : {0, 1}) {
        for (int32_t kind = WAVE_SQUARE; kind <= WAVE_SINE; ++kind) {
            module.Reset();
            int32_t frequency = 1000;
            EXPECT_EQ(SetWaveOutput(TEST_HANDLE, channel, kind, &frequency), 0);
            EXPECT_EQ(frequency, 1000);
            const Calls expected = StartCalls(TEST_HANDLE, channel, 249, 0, Wave(kind));
            EXPECT_EQ(module.calls, expected) << "channel " << channel << " kind " << kind << "\n"
                                              << Describe(module.calls);
        }
    }
}

TEST_F(ChannelOutputTest, OnlyTheLowestBitOfTheChannelCounts)
{
    for (int32_t channel : {2, 3, -1, -2, INT32_MIN, INT32_MAX}) {
        const int32_t actual = channel & 1;
        module.Reset();
        int32_t frequency = 50;
        EXPECT_EQ(SetWaveOutput(TEST_HANDLE, channel, WAVE_TRIANGLE, &frequency), 0);
        EXPECT_EQ(module.calls, StartCalls(TEST_HANDLE, actual, 4999, 0, Wave::Triangle))
            << "channel " << channel << "\n"
            << Describe(module.calls);

        module.Reset();
        EXPECT_EQ(SetWaveOutput(TEST_HANDLE, channel, WAVE_STOP, &frequency), 0);
        EXPECT_EQ(module.calls, StopCalls(TEST_HANDLE, actual, 4999, 0))
            << "channel " << channel << "\n"
            << Describe(module.calls);
    }
}

// Kind 0, the "none checked" -1 and anything outside 1..4 set the timer first, then switch off.
TEST_F(ChannelOutputTest, StopKindsSetTheTimerThenSwitchOff)
{
    for (int32_t kind : {int32_t(WAVE_STOP), -1, 5, INT32_MIN, INT32_MAX}) {
        module.Reset();
        int32_t frequency = 7777;
        EXPECT_EQ(SetWaveOutput(TEST_HANDLE, 1, kind, &frequency), 0);
        EXPECT_EQ(frequency, 7813) << kind;
        EXPECT_EQ(module.calls, StopCalls(TEST_HANDLE, 1, 31, 0)) << kind << "\n"
                                                                  << Describe(module.calls);
    }
}

// 0 Hz and below switch the channel off whatever the kind; the timer, which refuses 0, is not asked.
TEST_F(ChannelOutputTest, ZeroOrNegativeFrequencySwitchesOffWithoutTheTimer)
{
    for (int32_t requested : {0, -1, -10000, INT32_MIN}) {
        for (int32_t kind : {int32_t(WAVE_STOP), int32_t(WAVE_SQUARE), int32_t(WAVE_SINE), -1}) {
            for (int32_t channel : {0, 1}) {
                module.Reset();
                int32_t frequency = requested;
                EXPECT_EQ(SetWaveOutput(TEST_HANDLE, channel, kind, &frequency), 0);
                EXPECT_EQ(frequency, 0);
                EXPECT_EQ(module.calls, StopCalls(TEST_HANDLE, channel, NO_CYCLE, 0))
                    << requested << " Hz, kind " << kind << ", channel " << channel << "\n"
                    << Describe(module.calls);
            }
        }
    }
}

TEST_F(ChannelOutputTest, MissingFrequencyIsRefusedWithoutCallingTheModule)
{
    EXPECT_EQ(SetWaveOutput(TEST_HANDLE, 0, WAVE_SINE, nullptr), ERR_BAD_RATE);
    EXPECT_EQ(SetWaveOutput(TEST_HANDLE, 0, WAVE_STOP, nullptr), ERR_BAD_RATE);
    EXPECT_TRUE(module.calls.empty()) << Describe(module.calls);
}

struct FailureRow {
    const char* failing;
    int32_t kind;
    int32_t requested;
    Names calls;
    int32_t status;  // 0: the failure must not be reported
    int32_t shown;
};

constexpr int32_t FAULT = 0x1234;

// One failing call at a time, for a playing kind and for a stop, at 1 Hz (achieved = request)
// and above the cap (so that the clamped request and the achieved rate are both visible).
TEST_F(ChannelOutputTest, FailureEndsTheSequenceAndIsReported)
{
    const Names play = {"ORTX_DASetCycle", "ORTX_DAStop", "ORTX_PortBWrite", "ORTX_DASetParm", "ORTX_DAStart"};
    const Names off = {"ORTX_DASetCycle", "ORTX_DAStop", "ORTX_PortWrite8"};
    const FailureRow rows[] = {
        {"ORTX_DASetCycle", WAVE_SQUARE, 20000, {"ORTX_DASetCycle"}, FAULT, 10000},
        {"ORTX_DASetCycle", WAVE_SQUARE, 123, {"ORTX_DASetCycle"}, FAULT, 123},
        {"ORTX_DAStop", WAVE_SQUARE, 123, play, 0, 123},
        {"ORTX_PortBWrite", WAVE_SQUARE, 7777, {"ORTX_DASetCycle", "ORTX_DAStop", "ORTX_PortBWrite"}, FAULT, 7813},
        {"ORTX_DASetParm", WAVE_SQUARE, 7777, {"ORTX_DASetCycle", "ORTX_DAStop", "ORTX_PortBWrite", "ORTX_DASetParm"}, FAULT, 7813},
        {"ORTX_DAStart", WAVE_SQUARE, 7777, play, 0, 7813},
        // A stop request stops even when the timer could not be set.
        {"ORTX_DASetCycle", WAVE_STOP, 20000, off, FAULT, 10000},
        {"ORTX_DASetCycle", -1, 7777, off, FAULT, 7777},
        {"ORTX_DAStop", WAVE_STOP, 7777, {"ORTX_DASetCycle", "ORTX_DAStop"}, FAULT, 7813},
        {"ORTX_PortWrite8", WAVE_STOP, 7777, off, 0, 7813},
        {"ORTX_DAStop", WAVE_SINE, 0, {"ORTX_DAStop"}, FAULT, 0},
        {"ORTX_PortWrite8", WAVE_SINE, 0, {"ORTX_DAStop", "ORTX_PortWrite8"}, 0, 0},
    };
    for (const FailureRow& row : rows) {
        module.Reset();
        module.FailWith(row.failing, FAULT);
        int32_t frequency = row.requested;
        const int32_t status = SetWaveOutput(TEST_HANDLE, 0, row.kind, &frequency);
        SCOPED_TRACE(testing::Message() << row.failing << " fails, kind " << row.kind << ", " << row.requested << " Hz");
        EXPECT_EQ(status, row.status);
        EXPECT_EQ(frequency, row.shown);
        EXPECT_EQ(module.CallNames(), row.calls) << Describe(module.calls);
    }
}

// When the timer and the stop both fail, the timer's status is the one reported.
TEST_F(ChannelOutputTest, FirstFailureIsTheOneReported)
{
    module.FailWith("ORTX_DASetCycle", 3);
    module.FailWith("ORTX_DAStop", 4);
    int32_t frequency = 500;
    EXPECT_EQ(SetWaveOutput(TEST_HANDLE, 1, WAVE_STOP, &frequency), 3);
    EXPECT_EQ(frequency, 500);
    EXPECT_EQ(module.CallNames(), (Names{"ORTX_DASetCycle", "ORTX_DAStop"}));

    module.Reset();
    module.FailWith("ORTX_PortBWrite", 5);
    module.FailWith("ORTX_DASetParm", 6);
    frequency = 500;
    EXPECT_EQ(SetWaveOutput(TEST_HANDLE, 1, WAVE_SAWTOOTH, &frequency), 5);
    EXPECT_EQ(module.CallNames(), (Names{"ORTX_DASetCycle", "ORTX_DAStop", "ORTX_PortBWrite"}));
}

// A running channel changed to another waveform and frequency, then switched off: each call
// stands alone and leaves nothing behind that changes the next.
TEST_F(ChannelOutputTest, RepeatedChangesOnBothChannelsAreIndependent)
{
    int32_t frequency0 = 1;
    int32_t frequency1 = 10000;
    ASSERT_EQ(SetWaveOutput(TEST_HANDLE, 0, WAVE_SINE, &frequency0), 0);
    ASSERT_EQ(SetWaveOutput(TEST_HANDLE, 1, WAVE_SQUARE, &frequency1), 0);
    ASSERT_EQ(SetWaveOutput(TEST_HANDLE, 0, WAVE_SAWTOOTH, &frequency1), 0);
    ASSERT_EQ(SetWaveOutput(TEST_HANDLE, 1, WAVE_STOP, &frequency0), 0);
    Calls expected;
    expected = Concat(expected, StartCalls(TEST_HANDLE, 0, 62499, 2, Wave::Sine));
    expected = Concat(expected, StartCalls(TEST_HANDLE, 1, 24, 0, Wave::Square));
    expected = Concat(expected, StartCalls(TEST_HANDLE, 0, 24, 0, Wave::Sawtooth));
    expected = Concat(expected, StopCalls(TEST_HANDLE, 1, 62499, 2));
    EXPECT_EQ(module.calls, expected) << Describe(module.calls);
    EXPECT_EQ(frequency0, 1);
    EXPECT_EQ(frequency1, 10000);
}

struct TimerSetting {
    int64_t select;
    int64_t count;
    bool operator==(const TimerSetting& other) const { return select == other.select && count == other.count; }
    bool operator!=(const TimerSetting& other) const { return !(*this == other); }
};

std::ostream& operator<<(std::ostream& out, const TimerSetting& setting)
{
    return out << "select " << setting.select << " count " << setting.count;
}

// The frequency a setting shows: its sample rate, clock / count, as hertz rounded half up.
int64_t ShownHertz(const TimerSetting& setting)
{
    return (TimerClockHz(int32_t(setting.select)) / setting.count + SAMPLES_PER_PERIOD / 2) / SAMPLES_PER_PERIOD;
}

int64_t RateError(const TimerSetting& setting, int32_t hertz)
{
    return std::llabs(TimerClockHz(int32_t(setting.select)) / setting.count - int64_t(hertz) * SAMPLES_PER_PERIOD);
}

TimerSetting DividerSetting(int32_t hertz)
{
    const SampleCycle cycle = ChooseSampleCycle(hertz * SAMPLES_PER_PERIOD).value();
    return {cycle.clockSelect, cycle.count};
}

// Starts hertz on channel 0 and reads back the timer setting sent and the frequency shown.
TimerSetting Play(RecordingModule& module, int32_t hertz, int32_t& shown)
{
    module.Reset();
    shown = hertz;
    EXPECT_EQ(SetWaveOutput(TEST_HANDLE, 0, WAVE_SINE, &shown), 0) << hertz;
    if (module.calls.empty() || module.calls.front().name != "ORTX_DASetCycle" || module.calls.front().args.size() != 4) {
        ADD_FAILURE() << hertz << " Hz set no timer:\n"
                      << Describe(module.calls);
        return {-1, -1};
    }
    return {module.calls.front().args[3], module.calls.front().args[2] + 1};
}

// Every request of the range against the rule: the divider's setting for frequency x samples,
// unless that one shows another frequency and the count one slower on its clock shows exactly the
// request. Then every frequency shown, asked again, must get the same setting and show itself.
TEST_F(ChannelOutputTest, AShownFrequencyAskedAgainKeepsItsSetting)
{
    std::map<int32_t, TimerSetting> settingOfShown;
    int changed = 0;
    for (int32_t hertz = 1; hertz <= MAX_FREQUENCY_HZ; ++hertz) {
        int32_t shown = 0;
        const TimerSetting sent = Play(module, hertz, shown);
        const TimerSetting divider = DividerSetting(hertz);
        const TimerSetting slower{divider.select, divider.count + 1};
        const bool takeSlower = ShownHertz(divider) != hertz && divider.count < MAX_CYCLE_COUNT &&
                                ShownHertz(slower) == hertz;
        ASSERT_EQ(sent, takeSlower ? slower : divider) << hertz << " Hz";
        ASSERT_EQ(shown, ShownHertz(sent)) << hertz << " Hz";
        ASSERT_LE(RateError(sent, hertz), RateError(divider, hertz)) << hertz << " Hz: the slower setting is the nearer";
        changed += sent != divider;
        settingOfShown.emplace(shown, sent);
        const auto known = settingOfShown.find(shown);
        ASSERT_EQ(known->second, sent) << hertz << " Hz shows " << shown << " with another setting";
    }
    EXPECT_EQ(changed, 245) << "requests that get the slower count";

    for (const auto& [shown, setting] : settingOfShown) {
        int32_t again = 0;
        EXPECT_EQ(Play(module, shown, again), setting) << shown << " Hz asked again";
        EXPECT_EQ(again, shown) << shown << " Hz asked again";
    }
}

// The divider's own settings, taken as they are, make the creep the rule removes: 220 of the
// frequencies they show, from 454 Hz up, show another frequency when asked again.
TEST(DividerSettings, ShownFrequenciesAskedAgainWouldMove)
{
    std::set<int64_t> shownValues;
    for (int32_t hertz = 1; hertz <= MAX_FREQUENCY_HZ; ++hertz)
        shownValues.insert(ShownHertz(DividerSetting(hertz)));
    std::vector<int64_t> moving;
    for (const int64_t shown : shownValues)
        if (ShownHertz(DividerSetting(int32_t(shown))) != shown)
            moving.push_back(shown);
    ASSERT_EQ(moving.size(), 220u);
    EXPECT_EQ(moving.front(), 454);
}

}

// A remote client reads the frequency of a stopped channel from AchievedFrequency and of a
// running one from SetWaveOutput: over the whole range and beyond it, both must agree.
TEST_F(ChannelOutputTest, AchievedFrequencyIsWhatSetWaveOutputShows)
{
    std::vector<int32_t> requests = {INT32_MIN, -1, 0, 10001, INT32_MAX};
    for (int32_t hertz = 1; hertz <= MAX_FREQUENCY_HZ; ++hertz)
        requests.push_back(hertz);
    for (const int32_t requested : requests) {
        module.Reset();
        int32_t shown = requested;
        ASSERT_EQ(SetWaveOutput(TEST_HANDLE, 1, WAVE_TRIANGLE, &shown), 0) << requested;
        ASSERT_EQ(AchievedFrequency(requested), shown) << requested;
    }
}
