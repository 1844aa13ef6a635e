// The 32-bit programs, run through the emulation that scripts/smoke-32bit.sh sets up, driven by
// this 64-bit program through window messages. Not part of ctest: the script stages
//   TAVOLIN_SMOKE32_DIR\plain      32-bit Tavolin.exe beside the 32-bit recorder, plain exports
//   TAVOLIN_SMOKE32_DIR\decorated  the same with only stdcall-decorated exports
//   TAVOLIN_SMOKE32_DIR\linked     32-bit Tavolin.exe beside our 32-bit Ortelix.dll
//   TAVOLIN_SMOKE32_DIR\module     the 32-bit VirtualModule.exe, run only where the kernel runs
//                                  32-bit code (TAVOLIN_SMOKE32_ROUTE=native): under qemu-user
//                                  its threads lose their thread blocks after a few sessions
#include "channel_state_checks.h"
#include "expected_calls.h"
#include "module_link_client.h"
#include "panel_program.h"
#include "program_texts.h"
#include "resource.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::wstring Staged(const wchar_t* folder)
{
    wchar_t root[MAX_PATH] = {};
    DWORD length = GetEnvironmentVariableW(L"TAVOLIN_SMOKE32_DIR", root, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return std::wstring();
    return std::wstring(root, length) + L"\\" + folder + L"\\";
}

// The 64-bit programs' folder, from this test program's folder.
std::wstring Programs64()
{
    std::wstring relative = TestDirectory() + TAVOLIN_PROGRAMS_FROM_TESTS;
    wchar_t full[MAX_PATH] = {};
    DWORD length = GetFullPathNameW(relative.c_str(), MAX_PATH, full, nullptr);
    return std::wstring(full, length);
}

// Connect, a 1 kHz sine on channel 0, disconnect.
void PlaySineAndDisconnect(PanelProgram& program)
{
    ASSERT_TRUE(program.Click(IDC_CONNECT));
    ASSERT_EQ(program.Text(IDC_CONNECT), ProgramText(program, IDS_DISCONNECT)) << "the panel did not connect";
    ASSERT_TRUE(program.SetFields(0, Digits(L"01000")));
    ASSERT_TRUE(program.Click(IDC_WAVE0_SINE));
    EXPECT_EQ(Show(program.Fields(0)), "[0][1][0][0][0]");
}

bool EndPanel(PanelProgram& program)
{
    DWORD code = 0;
    return program.PostClick(IDCANCEL) && program.WaitForExit(PanelProgram::EXIT_MS, code) && code == 0;
}

class Recorded32 : public testing::TestWithParam<const wchar_t*> {};

TEST_P(Recorded32, SineOnChannel0MakesTheExactCalls)
{
    const std::wstring folder = Staged(GetParam());
    ASSERT_FALSE(folder.empty()) << "TAVOLIN_SMOKE32_DIR is not set";
    PanelProgram program;
    program.startMs = 120000;
    ASSERT_TRUE(program.Start(folder + L"Tavolin.exe", TEST_HANDLE_SETTING));
    ASSERT_NO_FATAL_FAILURE(PlaySineAndDisconnect(program));
    ASSERT_TRUE(program.Click(IDC_CONNECT));
    EXPECT_EQ(program.Text(IDC_CONNECT), ProgramText(program, IDS_CONNECT));

    std::vector<ModuleCall> expected = {Call("ORTX_Open", {0}), Call("ORTX_Initialize", {TEST_HANDLE})};
    for (const ModuleCall& call : StartCalls(TEST_HANDLE, 0, 249, 0, Wave::Sine))
        expected.push_back(call);
    expected.push_back(Call("ORTX_Close", {TEST_HANDLE}));
    CallLog log = program.Calls();
    EXPECT_TRUE(log.attached);
    EXPECT_TRUE(log.problems.empty()) << log.problems.front();
    EXPECT_EQ(log.calls, expected);
    EXPECT_TRUE(EndPanel(program));
}

INSTANTIATE_TEST_SUITE_P(Exports, Recorded32, testing::Values(L"plain", L"decorated"),
                         [](const testing::TestParamInfo<const wchar_t*>& info) {
                             return std::string(info.param == std::wstring(L"plain") ? "Plain" : "Decorated");
                         });

// The 32-bit panel and our 32-bit Ortelix.dll against a module program of either bitness, over
// three sessions (connect, 1 kHz sine on channel 0, disconnect).
void PlayOnModule(const std::wstring& modulePath)
{
    const std::wstring staged = Staged(L"linked");
    ASSERT_FALSE(staged.empty()) << "TAVOLIN_SMOKE32_DIR is not set";
    ASSERT_TRUE(EnterTestDesktop());
    ASSERT_FALSE(vmod::VirtualModuleRunning()) << "another virtual module serves this Wine prefix";
    vmod::VirtualModuleProcess module;
    ASSERT_EQ(module.Start(modulePath), vmod::STATUS_OK);
    {
        PanelProgram program;
        program.startMs = 120000;
        ASSERT_TRUE(program.Start(staged + L"Tavolin.exe"));
        for (int session = 0; session < 3; ++session) {
            SCOPED_TRACE("session " + std::to_string(session));
            ASSERT_NO_FATAL_FAILURE(PlaySineAndDisconnect(program));

            vmod::ChannelState channel0;
            ASSERT_EQ(vmod::QueryChannelState(0, &channel0), vmod::STATUS_OK);
            EXPECT_TRUE(PlaysSineAt1kHzOnChannel0(channel0));
            if (session == 0) {
                Sleep(300);  // a few frames of the module's trace
                EXPECT_TRUE(SaveScreenshot(modulePath == Programs64() + L"VirtualModule.exe"
                                               ? L"smoke32-panel-with-module64.png"
                                               : L"smoke32-panel-with-module32.png"));
            }
            ASSERT_TRUE(program.Click(IDC_CONNECT));
            EXPECT_EQ(program.Text(IDC_CONNECT), ProgramText(program, IDS_CONNECT));
        }
        EXPECT_TRUE(EndPanel(program));
    }
    module.Stop();
    EXPECT_FALSE(module.Running());
}

TEST(AcrossBitness, Panel32SinePlaysOnModule64)
{
    PlayOnModule(Programs64() + L"VirtualModule.exe");
}

TEST(AllThirtyTwoBit, Panel32SinePlaysOnModule32)
{
    wchar_t route[16] = {};
    GetEnvironmentVariableW(L"TAVOLIN_SMOKE32_ROUTE", route, 16);
    if (std::wstring(route) != L"native")
        GTEST_SKIP() << "the 32-bit module program runs only where the kernel runs 32-bit code";
    const std::wstring staged = Staged(L"module");
    ASSERT_FALSE(staged.empty()) << "TAVOLIN_SMOKE32_DIR is not set";
    PlayOnModule(staged + L"VirtualModule.exe");
}

}  // namespace
