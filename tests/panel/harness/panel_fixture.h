// The fixture of the panel tests: the copy of Tavolin.exe that sits beside the recording
// Ortelix.dll, started, connected and ended as a user does, and the module calls it made since
// a mark.
#pragma once

#include "control_checks.h"
#include "expected_calls.h"
#include "panel_program.h"
#include "program_texts.h"
#include "resource.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

inline int SetButton(int channel) { return channel == 0 ? IDC_SET0 : IDC_SET1; }
inline int WaveButton(int channel, Wave wave) { return (channel == 0 ? IDC_WAVE0_STOP : IDC_WAVE1_STOP) + int(wave); }

inline std::string Describe(const SeenDialog& dialog)
{
    return dialog.window ? "\"" + Narrow(dialog.caption) + "\": " + Narrow(dialog.text) : "no dialog";
}

class PanelTest : public testing::Test {
protected:
    // Starts the program; extra failures are added to the distinctive open handle.
    void Launch(const std::string& failures = "")
    {
        ASSERT_TRUE(program.Start(RecordedTavolin(), TEST_HANDLE_SETTING + (failures.empty() ? "" : ";" + failures)));
        // The library is bound on the first 接続, not at start-up.
        EXPECT_FALSE(program.Calls().attached) << "the program loaded Ortelix.dll before 接続";
    }

    void Connect()
    {
        size_t mark = Mark();
        ASSERT_TRUE(program.Click(IDC_CONNECT));
        CallLog log = program.Calls();
        ASSERT_TRUE(log.attached) << "the program did not load the recording Ortelix.dll";
        ASSERT_TRUE(log.problems.empty()) << log.problems.front();
        ASSERT_EQ(program.Text(IDC_CONNECT), PanelText(IDS_DISCONNECT));
        ASSERT_EQ(Since(mark), (std::vector<ModuleCall>{Call("ORTX_Open", {0}), Call("ORTX_Initialize", {TEST_HANDLE})}));
    }

    size_t Mark() const { return program.Calls().calls.size(); }

    std::vector<ModuleCall> Since(size_t mark) const
    {
        CallLog log = program.Calls();
        EXPECT_TRUE(log.problems.empty()) << log.problems.front();
        return std::vector<ModuleCall>(log.calls.begin() + std::min(mark, log.calls.size()), log.calls.end());
    }

    // Ends the program with "終了" and returns the calls it made while ending.
    std::vector<ModuleCall> Exit()
    {
        size_t mark = Mark();
        DWORD code = 0;
        EXPECT_TRUE(program.PostClick(IDCANCEL));
        EXPECT_TRUE(program.WaitForExit(PanelProgram::EXIT_MS, code)) << "the program did not end";
        return Since(mark);
    }

    void ExpectNoDialog() const
    {
        program.Sync();
        SeenDialog dialog = program.FindDialog();
        EXPECT_EQ(dialog.window, nullptr) << Describe(dialog);
    }

    // The children of dialog in z order, each with the class, id, text, place and styles given.
    void ExpectControls(HWND dialog, const std::vector<Control>& expected, DialogUnits units) const
    {
        ::ExpectControls(program, dialog, expected, units);
    }

    PanelProgram program;
};
