// The shipped Tavolin.exe with our Ortelix.dll beside it, against the running virtual module:
// what the panel asks for is what the module then plays.
#include "channel_state_checks.h"
#include "module_link_client.h"
#include "panel_program.h"
#include "program_texts.h"
#include "resource.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The shipped programs' folder.
std::wstring ProgramFolder() { return TestRelativeFolder(TAVOLIN_PROGRAMS_FROM_TESTS); }

// A failed query is recorded without ending the test, so the caller still gets a state, though
// perhaps one the query never filled in.
vmod::ChannelState Query(int channel)
{
    vmod::ChannelState state;
    EXPECT_EQ(vmod::QueryChannelState(channel, &state), vmod::STATUS_OK) << "channel " << channel;
    return state;
}

// The steps short-circuit: no wait if the click could not be posted. As code starts at 0, it is
// the result of WaitForExit that tells a timeout from a normal end.
bool EndPanel(PanelProgram& program)
{
    DWORD code = 0;
    return program.PostClick(IDCANCEL) && program.WaitForExit(PanelProgram::EXIT_MS, code) && code == 0;
}

TEST(PanelWithVirtualModule, WithoutTheModuleRunningConnectReportsTheOpenFailure)
{
    ASSERT_TRUE(EnterTestDesktop());
    // With a module already running, the connection could succeed and the message box awaited
    // below would not appear.
    ASSERT_FALSE(vmod::VirtualModuleRunning()) << "another virtual module serves this Wine prefix";
    PanelProgram program;
    ASSERT_TRUE(program.Start(ProgramFolder() + L"Tavolin.exe"));
    // Posted, because the panel stays inside its modal message box until CloseDialog ends it
    // further down.
    ASSERT_TRUE(program.PostClick(IDC_CONNECT));
    SeenDialog box = program.WaitForDialog();
    ASSERT_NE(box.window, nullptr) << "no message box";
    EXPECT_EQ(Narrow(box.text), Narrow(ProgramText(program, IDS_OPEN_FAILED)));
    EXPECT_EQ(Narrow(box.caption), "Tavolin");
    ASSERT_TRUE(program.CloseDialog(box));
    // The caption still offers to connect, so the failed open left the panel disconnected.
    EXPECT_EQ(program.Text(IDC_CONNECT), ProgramText(program, IDS_CONNECT));
    EXPECT_TRUE(EndPanel(program));
}

TEST(PanelWithVirtualModule, SineAt1000HzOnChannel0PlaysOnTheModule)
{
    ASSERT_TRUE(EnterTestDesktop());
    // Declared outside the panel blocks so that one module process outlives the first panel and
    // serves the second.
    vmod::VirtualModuleProcess module;
    ASSERT_EQ(module.Start(ProgramFolder() + L"VirtualModule.exe"), vmod::STATUS_OK);
    {
        PanelProgram program;
        ASSERT_TRUE(program.Start(ProgramFolder() + L"Tavolin.exe"));
        ASSERT_TRUE(program.Click(IDC_CONNECT));
        ASSERT_EQ(program.Text(IDC_CONNECT), ProgramText(program, IDS_DISCONNECT))
            << "the panel did not connect to the virtual module";
        ASSERT_TRUE(program.SetFields(0, Digits(L"01000")));
        ASSERT_TRUE(program.Click(IDC_WAVE0_SINE));
        // 1,000 Hz is reached exactly (timer count 250, against 25 at 10,000 Hz), so the rewritten
        // fields equal the typed ones.
        EXPECT_EQ(Show(program.Fields(0)), "[0][1][0][0][0]");

        EXPECT_TRUE(PlaysSineAt1kHzOnChannel0(Query(0)));

        // Channel 1 was not operated, so starting channel 0 must leave it stopped at level 0.
        vmod::ChannelState channel1 = Query(1);
        EXPECT_FALSE(channel1.running);
        EXPECT_EQ(channel1.level, 0);

        Sleep(300);  // a few frames of the module's trace
        EXPECT_TRUE(SaveScreenshot(L"panel-with-module.png"));
        EXPECT_TRUE(EndPanel(program));
    }
    // Ending the panel closed the module without stopping it: it still plays, and the next
    // panel can open it.
    EXPECT_TRUE(Query(0).running);
    {
        PanelProgram program;
        ASSERT_TRUE(program.Start(ProgramFolder() + L"Tavolin.exe"));
        ASSERT_TRUE(program.Click(IDC_CONNECT));
        EXPECT_EQ(program.Text(IDC_CONNECT), ProgramText(program, IDS_DISCONNECT)) << "the first panel left the module open";
        EXPECT_TRUE(EndPanel(program));
    }
    module.Stop();
    EXPECT_FALSE(module.Running());
}

}  // namespace
