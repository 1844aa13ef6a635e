// The instrument on a channel model that another owner (the panel) opens, closes and changes:
// it never opens or closes the module, answers -241 while there is none, reads the owner's
// changes in its queries and status, and tells a view which channel a command changed.
#include "remote_instrument.h"

#include "recording_module.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class SharedModelTest : public ::testing::Test {
protected:
    void SetUp() override { module.Reset(); }

    std::string Run(const std::string& line)
    {
        std::string response;
        return instrument.Execute(line, response) ? response : "<none>";
    }

    RecordingModule& module = RecordingModule::Instance();
    DeviceHandle handle = 0;
    ChannelModel model{handle};
    scpi::RemoteInstrument instrument{model, "Tavolin", "1.2.3.4"};
};

TEST_F(SharedModelTest, WithoutTheOwnersModuleCommandsAnswer241AndNothingIsOpened)
{
    EXPECT_EQ(Run("*IDN?"), "Tavolin,Tavolin,0,1.2.3.4");
    for (const char* line : {"OUTP ON", "OUTP2 OFF", "*RST"})
        EXPECT_EQ(Run(std::string(line) + ";:SYST:ERR?"), "-241,\"Hardware missing\"") << line;
    EXPECT_EQ(Run("*TST?;:STAT:QUES:COND?"), "1;256");
    EXPECT_FALSE(instrument.OpenModule());
    instrument.CloseModule();
    EXPECT_TRUE(module.calls.empty()) << module.CallNames().size() << " calls, first " << module.CallNames().front();

    // Settings of a channel that is off need no module: stored, and shown by the owner.
    EXPECT_EQ(Run("FREQ 2500;FUNC SQU;:SYST:ERR?;:FREQ?;FUNC?"), "0,\"No error\";2500;SQU");
    EXPECT_EQ(model.Channel(0).frequency, 2500);
}

TEST_F(SharedModelTest, OwnersModuleAndChangesAreWhatQueriesAndStatusRead)
{
    handle = 0x33;
    EXPECT_EQ(Run("STAT:QUES:COND?"), "0");
    int32_t frequency = 2500;
    ASSERT_EQ(model.Play(1, WAVE_TRIANGLE, &frequency), 0);  // the user clicks on the panel
    EXPECT_EQ(Run("SOUR2:FUNC?;FREQ?;:OUTP2?;:STAT:OPER:COND?;EVEN?"), "TRI;2500;1;512;512");
    module.calls.clear();
    EXPECT_EQ(Run("OUTP2 OFF;:SYST:ERR?"), "0,\"No error\"");
    const std::vector<std::string> stop = {"ORTX_DAStop", "ORTX_PortWrite8"};
    EXPECT_EQ(module.CallNames(), stop);
    EXPECT_EQ(module.calls.front().args.front(), 0x33);
    handle = 0;  // the user disconnects
    EXPECT_EQ(Run("STAT:QUES:COND?;EVEN?"), "256;256");
}

// The owner's module lost its link: -241 and QUES bit 8 from then on, without a call to the
// module, until the owner closes it and opens it again.
TEST_F(SharedModelTest, OwnersLostModuleAnswers241UntilTheOwnerOpensItAgain)
{
    handle = 0x33;
    module.FailWith("ORTX_DASetCycle", 0x201);
    EXPECT_EQ(Run("OUTP ON;:SYST:ERR?;*TST?;:STAT:QUES:COND?"), "-241,\"Hardware missing\";1;256");
    module.Reset();
    EXPECT_EQ(Run("OUTP ON;:SYST:ERR?"), "-241,\"Hardware missing\"");
    EXPECT_TRUE(module.calls.empty());
    EXPECT_EQ(handle, 0x33u) << "the owner's handle is the owner's to close";

    handle = 0;  // the user disconnects
    Run("*TST?");
    handle = 0x33;  // and connects again (the library may give the same handle)
    EXPECT_EQ(Run("OUTP ON;:SYST:ERR?;*TST?"), "0,\"No error\";0");
    EXPECT_EQ(module.CallNames().front(), "ORTX_DASetCycle");
}

TEST_F(SharedModelTest, OwnersStartAndStopBetweenTwoCommandsLeaveTheirEvent)
{
    handle = 0x51;
    EXPECT_EQ(Run("*CLS;:STAT:OPER:EVEN?"), "0");
    int32_t frequency = 1000;
    model.Play(0, WAVE_SINE, &frequency);
    instrument.ModelChanged();
    frequency = 1000;
    model.Play(0, WAVE_STOP, &frequency);
    instrument.ModelChanged();
    handle = 0;
    instrument.ModelChanged();
    handle = 0x51;
    instrument.ModelChanged();
    EXPECT_EQ(Run("STAT:OPER:EVEN?;COND?;:STAT:QUES:EVEN?;COND?"), "256;0;256;0");
}

TEST_F(SharedModelTest, RevisionsTellWhichChannelACommandChanged)
{
    handle = 0x51;
    struct Row {
        const char* line;
        bool first;
        bool second;
    } rows[] = {
        {"FREQ?;FUNC?;:OUTP?;:SOUR2:FREQ?;*IDN?", false, false},
        {"FREQ 500", true, false},
        {"SOUR2:FUNC SQU", false, true},
        {"OUTP2 ON", false, true},
        {"FREQ 0", false, false},  // refused (-222): nothing changes
        {"*RST", true, true},
    };
    for (const Row& row : rows) {
        const uint32_t before[2] = {model.Revision(0), model.Revision(1)};
        Run(row.line);
        EXPECT_EQ(model.Revision(0) != before[0], row.first) << row.line;
        EXPECT_EQ(model.Revision(1) != before[1], row.second) << row.line;
    }
}

}  // namespace
