// The divider: the rate-to-timer table at the select switch points and range ends, a sweep over
// every rate that matters, and what reaches the module and the caller on refusal or failure.
#include "sample_clock.h"

#include "module_map.h"
#include "recording_module.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace {

constexpr DeviceHandle TEST_HANDLE = 0x51;

class SampleClockTest : public ::testing::Test {
protected:
    // The recorder is one object shared by the whole program, so calls and planted failures from
    // an earlier test would still be there without this reset.
    void SetUp() override { RecordingModule::Instance().Reset(); }
    RecordingModule& module = RecordingModule::Instance();
};

// The sent value is count - 1, and the achieved rate is worked out again from the whole count. For
// 12300: 25000000 / 12300 gives count 2032, 2031 is sent, and 25000000 / 2032 gives 12303.
struct DividerRow {
    int32_t requested;
    int32_t select;
    int32_t count;
    int32_t sent;
    int32_t achieved;
};

// Neighbouring rows sit on either side of a switch. 25000000 / 382 = 65445 fits in 65536, but
// 25000000 / 381 = 65616 does not, so 381 moves to select 1 with 12500000 / 381 = 32808. At select
// 3 the count is capped: 3125000 / 47 = 66489 becomes 65536, which runs at 47.
const DividerRow DIVIDER_ROWS[] = {
    {INT32_MAX, 0, 25, 24, 1000000},
    {2000000, 0, 25, 24, 1000000},
    {1000001, 0, 25, 24, 1000000},
    {1000000, 0, 25, 24, 1000000},
    {999999, 0, 25, 24, 1000000},
    {777700, 0, 32, 31, 781250},
    {12300, 0, 2032, 2031, 12303},
    {382, 0, 65445, 65444, 382},
    {381, 1, 32808, 32807, 381},
    {300, 1, 41666, 41665, 300},
    {200, 1, 62500, 62499, 200},
    {191, 1, 65445, 65444, 191},
    {190, 2, 32894, 32893, 190},
    {100, 2, 62500, 62499, 100},
    {96, 2, 65104, 65103, 96},
    {95, 3, 32894, 32893, 95},
    {48, 3, 65104, 65103, 48},
    {47, 3, 65536, 65535, 47},
    {10, 3, 65536, 65535, 47},
    {1, 3, 65536, 65535, 47},
};

TEST_F(SampleClockTest, EdgeCaseTable)
{
    for (const DividerRow& row : DIVIDER_ROWS) {
        SCOPED_TRACE(testing::Message() << "requested " << row.requested);
        const std::optional<SampleCycle> cycle = ChooseSampleCycle(row.requested);
        ASSERT_TRUE(cycle.has_value());
        EXPECT_EQ(cycle->clockSelect, row.select);
        EXPECT_EQ(cycle->count, row.count);
        EXPECT_EQ(cycle->achievedRate, row.achieved);

        // The whole call list is compared below, so the call of the previous row has to go first.
        module.Reset();
        int32_t rate = row.requested;
        EXPECT_EQ(SetSampleCycle(TEST_HANDLE, 1, &rate), 0);
        EXPECT_EQ(rate, row.achieved);
        const std::vector<ModuleCall> expected = {{"ORTX_DASetCycle", {TEST_HANDLE, 1, row.sent, row.select}, {}}};
        EXPECT_EQ(module.calls, expected);
    }
}

TEST_F(SampleClockTest, MissingOrNonPositiveRateIsRefusedWithoutCallingTheModule)
{
    EXPECT_EQ(SetSampleCycle(TEST_HANDLE, 0, nullptr), ERR_BAD_RATE);
    // The rate is a divisor, so zero and negative values must be turned away before any count is
    // formed, and the caller's variable must keep what it held.
    for (int32_t requested : {0, -1, -24, -25, -1000000, -25000001, INT32_MIN}) {
        int32_t rate = requested;
        EXPECT_EQ(SetSampleCycle(TEST_HANDLE, 0, &rate), ERR_BAD_RATE) << requested;
        EXPECT_EQ(rate, requested);
        EXPECT_FALSE(ChooseSampleCycle(requested).has_value()) << requested;
    }
    EXPECT_TRUE(module.calls.empty());
}

// The select a rate must get, from the rule as stated: the first of 0, 1, 2 whose count fits,
// else 3.
int32_t ExpectedSelect(int32_t clamped)
{
    if (25000000 / clamped <= 65536)
        return 0;
    if (12500000 / clamped <= 65536)
        return 1;
    if (6250000 / clamped <= 65536)
        return 2;
    return 3;
}

// The ASSERT macros return from the function they stand in, so this must return void, and a
// failure ends the check of one rate while the sweep goes on.
void CheckInvariants(int32_t requested, RecordingModule& module)
{
    int32_t rate = requested;
    module.Reset();
    const int32_t status = SetSampleCycle(TEST_HANDLE, 0, &rate);
    if (requested <= 0) {
        ASSERT_EQ(status, ERR_BAD_RATE) << requested;
        ASSERT_EQ(rate, requested);
        ASSERT_TRUE(module.calls.empty()) << requested;
        return;
    }
    ASSERT_EQ(status, 0) << requested;
    ASSERT_EQ(module.calls.size(), 1u) << requested;
    const ModuleCall& call = module.calls[0];
    ASSERT_EQ(call.name, "ORTX_DASetCycle");
    const int64_t sent = call.args[2];
    const int64_t select = call.args[3];
    ASSERT_GE(sent, 0) << requested;
    ASSERT_LE(sent, 65535) << requested;

    const int32_t clamped = requested > 1000000 ? 1000000 : requested;
    ASSERT_EQ(select, ExpectedSelect(clamped)) << requested;
    const int64_t clock = 25000000 >> select;
    const int64_t count = sent + 1;
    // Only select 3 can reach the cap: a request of 10 gives 3125000 / 10 = 312500, so the count
    // must be 65536.
    ASSERT_EQ(count, select < 3 || clock / clamped <= 65536 ? clock / clamped : 65536) << requested;
    ASSERT_EQ(rate, clock / count) << requested;
    // The count is rounded down, so the timer is never slower than asked unless it is capped.
    if (count < 65536) {
        // A request of 777700 gets count 32 and runs at 781250. A count of exactly 65536 is left
        // out, as it may be the cap, where a request of 10 gives 47 but the bound is not promised
        // in general.
        ASSERT_GE(rate, clamped) << requested;
    }
}

TEST_F(SampleClockTest, SweepKeepsInvariants)
{
    for (int32_t requested = -1000; requested <= 1100000; ++requested)
        CheckInvariants(requested, module);
    for (int32_t requested : {INT32_MIN, INT32_MIN + 1, -25000000, 24999999, 25000000, 25000001,
                              INT32_MAX - 1, INT32_MAX})
        CheckInvariants(requested, module);
}

TEST_F(SampleClockTest, FailedTimerLeavesTheClampedRequestAndPassesTheStatusOn)
{
    struct Row {
        int32_t requested;
        int32_t status;
        int32_t left;
    };
    // On failure the caller gets the request after the upper limit, not the achieved rate: 2000000
    // becomes 1000000, while 12300 does not turn into 12303 nor 10 into 47.
    const Row rows[] = {
        {2000000, 7, 1000000},
        {INT32_MAX, -1, 1000000},
        {12300, 0x7FFF, 12300},
        {10, 1, 10},
    };
    for (const Row& row : rows) {
        module.Reset();
        // This has to follow Reset, which also forgets planted failures.
        module.FailWith("ORTX_DASetCycle", row.status);
        int32_t rate = row.requested;
        EXPECT_EQ(SetSampleCycle(TEST_HANDLE, 0, &rate), row.status) << row.requested;
        EXPECT_EQ(rate, row.left) << row.requested;
        EXPECT_EQ(module.CallNames(), std::vector<std::string>{"ORTX_DASetCycle"});
    }
}

TEST_F(SampleClockTest, HandleAndChannelArePassedOnUnchanged)
{
    int32_t rate = 1000;
    ASSERT_EQ(SetSampleCycle(0xCAFE, 7, &rate), 0);
    ASSERT_EQ(module.calls.size(), 1u);
    EXPECT_EQ(module.calls[0].args[0], 0xCAFE);
    EXPECT_EQ(module.calls[0].args[1], 7);
}

}
