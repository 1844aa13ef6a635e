// What the channel model records from each SetWaveOutput it makes: the panel's operations (any
// kind, any typed frequency) and the remote ones, a call the module fails, and the revisions a
// view reads to know which channel to redraw.
#include "channel_model.h"

#include "recording_module.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs the model against a recording module: the fixture clears the module and supplies a device
// handle, then most tests seed a channel with Store, call Play and compare the setting, the
// frequency handed back and the revision. The table of rows covers starts, stops and frequencies
// that switch off, for panel and script. The last two tests check that a failed call leaves the
// model as it was, and which module calls a start makes.
struct PlayRow {
    const char* what;
    KeptFrequency kept;
    ChannelSetting before;
    int32_t kind;
    int32_t request;
    ChannelSetting after;
    int32_t shown;
};

bool Same(const ChannelSetting& a, const ChannelSetting& b)
{
    return a.kind == b.kind && a.frequency == b.frequency && a.achieved == b.achieved && a.output == b.output;
}

std::string Describe(const ChannelSetting& s)
{
    return "{kind " + std::to_string(s.kind) + ", " + std::to_string(s.frequency) + " Hz, achieved " +
           std::to_string(s.achieved) + (s.output ? ", on}" : ", off}");
}

class ChannelModelTest : public ::testing::Test {
protected:
    // The module is one shared instance, so calls and injected failures from an earlier test are
    // cleared here. The handle gets its value only now, after the model was built on it at 0.
    void SetUp() override
    {
        module.Reset();
        handle = 0x51;
    }

    RecordingModule& module = RecordingModule::Instance();
    DeviceHandle handle = 0;
    // Follows the handle variable instead of copying its value, so handle must be declared before
    // it and outlive it.
    ChannelModel model{handle};
};

TEST_F(ChannelModelTest, StartsAtTheDefaultsWithoutModule)
{
    const DeviceHandle none = 0;
    ChannelModel fresh{none};
    EXPECT_EQ(fresh.Handle(), 0);
    for (int32_t channel = 0; channel < 2; ++channel) {
        EXPECT_TRUE(Same(fresh.Channel(channel), {WAVE_SINE, 1000, 1000, false})) << Describe(fresh.Channel(channel));
        EXPECT_EQ(fresh.Revision(channel), 0u);
    }
}

TEST_F(ChannelModelTest, PlayRecordsWhatTheModuleWasToldAndAchieved)
{
    const ChannelSetting sineOff{WAVE_SINE, 1000, 1000, false};
    const ChannelSetting squareOn{WAVE_SQUARE, 7777, 7813, true};
    const auto panel = KeptFrequency::Shown;
    // Request keeps the frequency asked for, Shown the one achieved: 7777 Hz runs at 781,250 / 100
    // = 7812.5 Hz, shown as 7813, so a script start stores 7777 and a panel start 7813.
    const auto script = KeptFrequency::Request;
    // At 0 Hz or below both earlier frequencies stay and the output goes off, yet a waveform kind
    // is still recorded; WAVE_STOP and -1 keep the earlier kind.
    const PlayRow rows[] = {
        {"panel click on a waveform", panel, sineOff, WAVE_TRIANGLE, 7777, {WAVE_TRIANGLE, 7813, 7813, true}, 7813},
        {"typed frequency above the cap", panel, sineOff, WAVE_SQUARE, 19999, {WAVE_SQUARE, 10000, 10000, true}, 10000},
        // The fields show 7813, which the next start reads and plays as 7813.
        {"panel stop with a frequency in the fields", panel, squareOn, WAVE_STOP, 7777, {WAVE_SQUARE, 7813, 7813, false}, 7813},
        {"a waveform at empty fields switches off", panel, squareOn, WAVE_SINE, 0, {WAVE_SINE, 7777, 7813, false}, 0},
        {"negative typed frequency switches off", panel, squareOn, WAVE_SAWTOOTH, -5, {WAVE_SAWTOOTH, 7777, 7813, false}, 0},
        {"no radio checked acts as stop", panel, squareOn, -1, 2500, {WAVE_SQUARE, 2500, 2500, false}, 2500},
        {"script FREQ while on keeps the set value", script, squareOn, WAVE_SQUARE, 1234, {WAVE_SQUARE, 1234, 1238, true}, 1238},
        {"script OUTP OFF (0 Hz)", script, squareOn, WAVE_STOP, 0, {WAVE_SQUARE, 7777, 7813, false}, 0},
        {"script OUTP ON", script, {WAVE_TRIANGLE, 7777, 7813, false}, WAVE_TRIANGLE, 7777, {WAVE_TRIANGLE, 7777, 7813, true}, 7813},
    };
    for (const PlayRow& row : rows) {
        model.Store(1, row.before);
        // Read after Store, so that only the step made by Play is counted.
        const uint32_t revision = model.Revision(1);
        const ChannelSetting other = model.Channel(0);
        int32_t frequency = row.request;
        EXPECT_EQ(model.Play(1, row.kind, &frequency, row.kept), 0) << row.what;
        EXPECT_EQ(frequency, row.shown) << row.what;
        EXPECT_TRUE(Same(model.Channel(1), row.after)) << row.what << ": " << Describe(model.Channel(1));
        EXPECT_EQ(model.Revision(1), revision + 1) << row.what;
        EXPECT_TRUE(Same(model.Channel(0), other)) << row.what;
    }
}

TEST_F(ChannelModelTest, RefusedCallLeavesTheSettingAndRevision)
{
    const ChannelSetting before{WAVE_SQUARE, 500, 500, true};
    // ORTX_DAStop and ORTX_DAStart are left out because SetWaveOutput does not report their
    // failure when it starts a waveform.
    for (const char* failing : {"ORTX_DASetCycle", "ORTX_PortBWrite", "ORTX_DASetParm"}) {
        module.Reset();
        model.Store(0, before);
        const uint32_t revision = model.Revision(0);
        module.FailWith(failing, 7);
        int32_t frequency = 2500;
        EXPECT_EQ(model.Play(0, WAVE_SINE, &frequency), 7) << failing;
        EXPECT_TRUE(Same(model.Channel(0), before)) << failing << ": " << Describe(model.Channel(0));
        EXPECT_EQ(model.Revision(0), revision) << failing;
    }
}

TEST_F(ChannelModelTest, PlayMakesExactlyTheEngineSequenceOnTheModelsHandle)
{
    // The model was built while the handle was 0, so 0x77 in the calls shows that Play uses the
    // current value.
    handle = 0x77;
    int32_t frequency = 1000;
    model.Play(0, WAVE_SINE, &frequency);
    const std::vector<std::string> expected = {"ORTX_DASetCycle", "ORTX_DAStop", "ORTX_PortBWrite", "ORTX_DASetParm",
                                               "ORTX_DAStart"};
    EXPECT_EQ(module.CallNames(), expected);
    for (const ModuleCall& call : module.calls)
        EXPECT_EQ(call.args.front(), 0x77) << call.name;
}

}  // namespace
