// Tavolin.exe under Wine, worked through window messages as a user's clicks and typing arrive.
// Each test starts the copy of the program that sits beside the recording Ortelix.dll and
// checks what the panel shows and which module calls it made, in order, with their arguments.
#include "control_checks.h"
#include "expected_calls.h"
#include "icon_match.h"
#include "menu_popup.h"
#include "panel_fixture.h"
#include "panel_program.h"
#include "program_resources.h"
#include "recorder/icon_digest.h"
#include "resource.h"

#include <gtest/gtest.h>

#include <commctrl.h>

#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------------------------
// Start-up and the template.

TEST_F(PanelTest, StartsDisconnectedWithBothChannelsStoppedAndNoModuleCall)
{
    Launch();
    EXPECT_EQ(program.CheckedWave(0), 0);
    EXPECT_EQ(program.CheckedWave(1), 0);
    EXPECT_EQ(program.Text(IDC_CONNECT), PanelText(IDS_CONNECT));
    EXPECT_EQ(Show(program.Fields(0)), "[][][][][]");
    EXPECT_EQ(Show(program.Fields(1)), "[][][][][]");
    EXPECT_EQ(program.Focus(), program.Item(IDC_CONNECT)) << "the first tab stop should have the focus";

    struct Range {
        int id, lower, upper;
    };
    const Range ranges[] = {
        {IDC_SPIN0_DIGIT1, 0, 1},
        {IDC_SPIN0_DIGIT2, 0, 9},
        {IDC_SPIN0_DIGIT3, 0, 9},
        {IDC_SPIN0_DIGIT4, 0, 9},
        {IDC_SPIN0_DIGIT5, 0, 9},
        {IDC_SPIN1_DIGIT1, 0, 1},
        {IDC_SPIN1_DIGIT2, 0, 9},
        {IDC_SPIN1_DIGIT3, 0, 9},
        {IDC_SPIN1_DIGIT4, 0, 9},
        {IDC_SPIN1_DIGIT5, 0, 9},
    };
    for (const Range& range : ranges) {
        int lower = -99, upper = -99;
        ASSERT_TRUE(program.UpDownRange(range.id, lower, upper)) << range.id;
        EXPECT_EQ(lower, range.lower) << "up-down " << range.id;
        EXPECT_EQ(upper, range.upper) << "up-down " << range.id;
        DWORD_PTR buddy = 0;
        SendMessageTimeoutW(program.Item(range.id), UDM_GETBUDDY, 0, 0, SMTO_NORMAL, PanelProgram::ANSWER_MS, &buddy);
        EXPECT_EQ(reinterpret_cast<HWND>(buddy), program.Item(range.id - 24)) << "buddy of up-down " << range.id;
    }

    // The ten digit fields show their digits in the large font made at start-up (the font handle
    // itself cannot be asked for across processes): a digit is far wider than in the dialog font,
    // whose average character is four dialog units wide.
    RECT client{};
    GetClientRect(program.Panel(), &client);
    double dialogCharWidth = 4.0 * client.right / 206.0;
    for (int id : {1001, 1002, 1003, 1004, 1005, 1007, 1008, 1009, 1010, 1011}) {
        ASSERT_TRUE(program.SetText(id, L"88"));
        DWORD_PTR first = 0, second = 0;
        SendMessageTimeoutW(program.Item(id), EM_POSFROMCHAR, 0, 0, SMTO_NORMAL, PanelProgram::ANSWER_MS, &first);
        SendMessageTimeoutW(program.Item(id), EM_POSFROMCHAR, 1, 0, SMTO_NORMAL, PanelProgram::ANSWER_MS, &second);
        int digitWidth = short(LOWORD(second)) - short(LOWORD(first));
        EXPECT_GT(digitWidth, 2.0 * dialogCharWidth) << "field " << id << ": the digit is " << digitWidth << " px wide";
        ASSERT_TRUE(program.SetText(id, L""));
    }

    // With no owner, the panel opens in the middle of the screen.
    RECT panel{}, work{};
    GetWindowRect(program.Panel(), &panel);
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    EXPECT_NEAR((panel.left + panel.right) / 2, (work.left + work.right) / 2, 2);
    EXPECT_NEAR((panel.top + panel.bottom) / 2, (work.top + work.bottom) / 2, 2);

    CallLog log = program.Calls();
    EXPECT_TRUE(log.calls.empty()) << Describe(log.calls);
    EXPECT_TRUE(Exit().empty());
}

// The title bar and the task switcher show the program's own icon: the panel sets it as both its
// big and its small icon. Wine answers WM_GETICON from another process with 0, so the recorder
// inside the program (loaded by the first 接続) sends WM_GETICON to the panel and logs digests of
// the two icons' pictures.
TEST_F(PanelTest, BigAndSmallIconsAreTheProgramIcon)
{
    program.reportIcons = true;
    Launch();
    Connect();
    const int size = GetSystemMetrics(SM_CXICON);
    HICON own = ProgramIcon(RecordedTavolin(), size);
    ASSERT_NE(own, nullptr) << "no icon in the program file";
    const std::string expected = std::to_string(IconDigest(own, size));
    DestroyIcon(own);
    ASSERT_NE(expected, "0");

    const UINT reportIcons = RegisterWindowMessageW(L"Tavolin.Tests.ReportIcons");
    ASSERT_NE(reportIcons, 0u);
    DWORD_PTR ignored = 0;
    ASSERT_TRUE(SendMessageTimeoutW(program.Panel(), reportIcons, 0, 0, SMTO_NORMAL, PanelProgram::ANSWER_MS, &ignored));
    const std::vector<std::string> notes = program.Calls().notes;
    ASSERT_EQ(notes.size(), 1u) << "the recorder did not report the icons";
    EXPECT_EQ(notes[0], "icons " + expected + " " + expected) << "big and small icons, against the program's own ("
                                                              << expected << "; 0 stands for none)";
}

// Every control of the panel in template order (which is the tab and z order), with its class,
// id, text, place in dialog units and the styles that decide how it behaves.
TEST_F(PanelTest, ControlsFollowTheTemplate)
{
    const wchar_t* const FROM_TEMPLATE = nullptr;  // filled in below
    std::vector<Control> expected = {
        {Push, 1000, FROM_TEMPLATE, 98, 272, 50, 14},
        {Push, 2, FROM_TEMPLATE, 150, 272, 50, 14},
    };
    const int digitX[] = {12, 32, 60, 80, 100};
    for (int channel = 0; channel < 2; ++channel) {
        int fieldY = channel == 0 ? 110 : 204, spinY = channel == 0 ? 138 : 232;
        for (int digit = 0; digit < 5; ++digit) {
            expected.push_back({Edit, (channel == 0 ? 1001 : 1007) + digit, FROM_TEMPLATE, digitX[digit], fieldY, 18, 26});
            expected.push_back({Spin, (channel == 0 ? 1025 : 1031) + digit, FROM_TEMPLATE, digitX[digit] + 4, spinY, 9, 16});
        }
        expected.push_back({Push, SetButton(channel), FROM_TEMPLATE, 120, fieldY, 20, 14});
        for (int kind = 0; kind < 5; ++kind)
            expected.push_back({Radio, (channel == 0 ? 1013 : 1018) + kind, FROM_TEMPLATE, channel == 0 ? 152 : 150,
                                (channel == 0 ? 102 : 200) + 12 * kind, 42, 12, kind == 0});
    }
    const Control tail[] = {
        {Text, -1, FROM_TEMPLATE, 52, 126, 6, 10},
        {Text, -1, FROM_TEMPLATE, 120, 126, 10, 10},
        {Text, -1, FROM_TEMPLATE, 52, 220, 6, 10},
        {Text, -1, FROM_TEMPLATE, 120, 220, 10, 10},
        {Group, -1, FROM_TEMPLATE, 148, 90, 50, 74},
        {Group, -1, FROM_TEMPLATE, 6, 90, 138, 74},
        {Group, -1, FROM_TEMPLATE, 6, 188, 138, 74},
        {Group, -1, FROM_TEMPLATE, 148, 188, 50, 74},
        {Group, -1, FROM_TEMPLATE, 2, 76, 200, 92},
        {Group, -1, FROM_TEMPLATE, 2, 174, 200, 92},
        {Group, -1, FROM_TEMPLATE, 2, 4, 200, 66},
        {Text, -1, FROM_TEMPLATE, 6, 16, 192, 52},
    };
    expected.insert(expected.end(), std::begin(tail), std::end(tail));
    // The panel shows the texts its resources hold: each control's from the template.
    const std::vector<TemplateItem> items = TemplateItems(PanelTexts().Image(), IDD_GENERATOR_DIALOG);
    ASSERT_EQ(items.size(), expected.size());
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(int(items[i].id), expected[i].id) << "control " << i;
        expected[i].text = items[i].text.c_str();
    }

    Launch();
    HWND panel = program.Panel();
    LONG panelStyle = GetWindowLongW(panel, GWL_STYLE);
    EXPECT_EQ(panelStyle & (WS_POPUP | WS_CAPTION | WS_SYSMENU), WS_POPUP | WS_CAPTION | WS_SYSMENU);
    EXPECT_EQ(panelStyle & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX), 0);
    EXPECT_TRUE(GetWindowLongW(panel, GWL_EXSTYLE) & WS_EX_APPWINDOW);

    DialogUnits units = PanelUnits(panel);
    ExpectControls(panel, expected, units);
    Exit();
}

// ---------------------------------------------------------------------------------------------
// Digit entry: what the fields compose is seen in the timer setting the module gets, and what
// the module achieves is written back into the fields.

struct DigitCase {
    const wchar_t* fields[5];
    int countMinusOne;  // NO_CYCLE: 0 Hz or less, the channel is switched off without a timer call
    int select;
    const char* shown;
};

class DigitEntryTest : public PanelTest {
protected:
    // Sine is chosen, then each row is typed and applied with "設定" on both channels in turn.
    void Run(const std::vector<DigitCase>& rows)
    {
        Launch();
        Connect();
        for (int channel = 0; channel < 2; ++channel) {
            ASSERT_TRUE(program.Click(WaveButton(channel, Wave::Sine)));
            for (const DigitCase& row : rows) {
                DigitFields fields;
                for (int i = 0; i < 5; ++i)
                    fields[i] = row.fields[i];
                SCOPED_TRACE("channel " + std::to_string(channel) + " fields " + Show(fields).substr(0, 80));
                ASSERT_TRUE(program.SetFields(channel, fields));
                size_t mark = Mark();
                ASSERT_TRUE(program.Click(SetButton(channel)));
                std::vector<ModuleCall> expected =
                    row.countMinusOne == NO_CYCLE
                        ? StopCalls(TEST_HANDLE, channel, NO_CYCLE, 0)
                        : StartCalls(TEST_HANDLE, channel, row.countMinusOne, row.select, Wave::Sine);
                std::vector<ModuleCall> calls = Since(mark);
                EXPECT_EQ(calls, expected) << "got" << Describe(calls);
                EXPECT_EQ(Show(program.Fields(channel)), row.shown);
            }
        }
        ASSERT_TRUE(program.Running()) << "the program ended";
        ExpectNoDialog();
        Exit();
    }
};

TEST_F(DigitEntryTest, FieldsComposeTheFrequencyAndShowWhatTheModuleAchieves)
{
    Run({
        {{L"1", L"0", L"0", L"0", L"0"}, 24, 0, "[1][0][0][0][0]"},
        {{L"", L"", L"", L"", L""}, NO_CYCLE, 0, "[0][0][0][0][0]"},
        {{L"0", L"1", L"2", L"3", L"4"}, 201, 0, "[0][1][2][3][8]"},   // 1,234 Hz: 123,762 samples/s
        {{L"1", L"9", L"9", L"9", L"9"}, 24, 0, "[1][0][0][0][0]"},    // capped at 10,000 Hz
        {{L"", L"", L"12", L"", L""}, 207, 0, "[0][1][2][0][2]"},      // a field may hold more than a digit
        {{L"0", L"0", L"a", L"5", L"0"}, 4999, 0, "[0][0][0][5][0]"},  // letters count as 0
        {{L"0", L"0", L"1", L"2", L"3"}, 2031, 0, "[0][0][1][2][3]"},
        {{L"0", L"7", L"7", L"7", L"7"}, 31, 0, "[0][7][8][1][3]"},
        {{L"", L"", L"", L"1", L"2"}, 20832, 0, "[0][0][0][1][2]"},  // low rates pin the value exactly
        {{L"0", L"0", L"0", L"9", L"5"}, 2630, 0, "[0][0][0][9][5]"},
        {{L"0", L"0", L"0", L"0", L"1"}, 62499, 2, "[0][0][0][0][1]"},
        {{L"0", L"0", L"0", L"0", L"2"}, 62499, 1, "[0][0][0][0][2]"},
    });
}

// Typed text reaches the panel unchecked: nothing may crash it, a number beyond 32 bits
// saturates, the composition wraps in 32 bits, and a result of 0 or less switches the channel off.
TEST_F(DigitEntryTest, AnyTypedTextIsReadSafely)
{
    std::wstring longZeros = std::wstring(40, L'0') + L"7";
    std::wstring longDigits(1000, L'9');
    std::wstring longSpaces = std::wstring(300, L' ') + L"3";
    Run({
        {{L"", L"", L"", L"", L"99999999999"}, 24, 0, "[1][0][0][0][0]"},  // saturates to 2^31-1
        {{L"", L"", L"", L"", longDigits.c_str()}, 24, 0, "[1][0][0][0][0]"},
        {{L"99999999999", L"", L"", L"", L""}, NO_CYCLE, 0, "[0][0][0][0][0]"},  // wraps to -10,000
        {{L"15891379", L"", L"", L"", L""}, 5207, 0, "[0][0][0][4][8]"},         // wraps to +48 Hz
        {{L"", L"", L"", L"1", L"2147483647"}, NO_CYCLE, 0, "[0][0][0][0][0]"},  // the last addition wraps
        {{L"", L"", L"", L"-1", L"2147483647"}, 24, 0, "[1][0][0][0][0]"},
        {{L"", L"", L"", L"", L"-5"}, NO_CYCLE, 0, "[0][0][0][0][0]"},
        {{L"-1", L"0", L"0", L"0", L"0"}, NO_CYCLE, 0, "[0][0][0][0][0]"},
        {{L"", L"", L"", L"", L"-2147483648"}, NO_CYCLE, 0, "[0][0][0][0][0]"},
        {{L"", L"", L"", L"", L"-99999999999"}, NO_CYCLE, 0, "[0][0][0][0][0]"},
        {{L"x", L"y", L"z", L"!", L"?"}, NO_CYCLE, 0, "[0][0][0][0][0]"},
        {{L"", L"", L"", L"", L"-"}, NO_CYCLE, 0, "[0][0][0][0][0]"},
        {{L"", L"", L"", L"", L"  +7"}, 35713, 0, "[0][0][0][0][7]"},
        {{L"", L"", L"", L"", L"12abc"}, 20832, 0, "[0][0][0][1][2]"},
        {{L"", L"", L"", L"", longZeros.c_str()}, 35713, 0, "[0][0][0][0][7]"},
        {{L"", L"", L"", L"", longSpaces.c_str()}, 41665, 1, "[0][0][0][0][3]"},
    });
}

TEST_F(PanelTest, ArrowKeysStepTheDigitsWithinTheirRanges)
{
    Launch();
    struct Steps {
        int id;
        UINT key;
        int presses;
        const wchar_t* after;
    };
    const Steps steps[] = {
        {IDC_FREQ0_DIGIT1, VK_UP, 3, L"1"},   // the ten-thousands digit stops at 1
        {IDC_FREQ0_DIGIT2, VK_UP, 12, L"9"},  // the others at 9
        {IDC_FREQ0_DIGIT2, VK_DOWN, 4, L"5"},
        {IDC_FREQ1_DIGIT1, VK_UP, 1, L"1"},
        {IDC_FREQ1_DIGIT1, VK_DOWN, 3, L"0"},
        {IDC_FREQ1_DIGIT5, VK_UP, 11, L"9"},
    };
    for (const Steps& step : steps) {
        ASSERT_TRUE(program.FocusItem(step.id));
        for (int i = 0; i < step.presses; ++i)
            ASSERT_TRUE(program.PressKey(step.key));
        ASSERT_TRUE(program.Flush());
        EXPECT_EQ(program.Text(step.id), step.after) << "field " << step.id;
    }
    // What the up-downs wrote is what a channel operation reads: 15,000 Hz asks for the 10,000 cap.
    Connect();
    ASSERT_TRUE(program.SetText(IDC_FREQ0_DIGIT3, L"0"));
    ASSERT_TRUE(program.SetText(IDC_FREQ0_DIGIT4, L"0"));
    ASSERT_TRUE(program.SetText(IDC_FREQ0_DIGIT5, L"0"));
    size_t mark = Mark();
    ASSERT_TRUE(program.Click(IDC_WAVE0_SQUARE));
    EXPECT_EQ(Since(mark), StartCalls(TEST_HANDLE, 0, 24, 0, Wave::Square));
    EXPECT_EQ(Show(program.Fields(0)), "[1][0][0][0][0]");
    Exit();
}

// ---------------------------------------------------------------------------------------------
// Commands: one click on a connected panel and the module calls it makes.

struct CommandCase {
    const char* name;
    int channel;
    const wchar_t* fields;    // five characters, ' ' for an empty field
    std::vector<int> clicks;  // the last one is the command under test
    std::vector<ModuleCall> calls;
    const char* shown;
    int checked;  // the channel's checked waveform afterwards
};

void PrintTo(const CommandCase& row, std::ostream* out) { *out << row.name; }

class CommandTest : public PanelTest, public testing::WithParamInterface<CommandCase> {};

TEST_P(CommandTest, MakesTheModuleCallsAndShowsTheAchievedFrequency)
{
    const CommandCase& row = GetParam();
    Launch();
    Connect();
    ASSERT_TRUE(program.SetFields(row.channel, Digits(row.fields)));
    DigitFields otherFields = program.Fields(1 - row.channel);
    for (size_t i = 0; i + 1 < row.clicks.size(); ++i)
        ASSERT_TRUE(program.Click(row.clicks[i]));
    size_t mark = Mark();
    ASSERT_TRUE(program.Click(row.clicks.back()));
    std::vector<ModuleCall> calls = Since(mark);
    EXPECT_EQ(calls, row.calls) << "got" << Describe(calls);
    EXPECT_EQ(Show(program.Fields(row.channel)), row.shown);
    EXPECT_EQ(program.CheckedWave(row.channel), row.checked);
    EXPECT_EQ(program.Fields(1 - row.channel), otherFields) << "the other channel's fields changed";
    EXPECT_EQ(program.Text(IDC_CONNECT), PanelText(IDS_DISCONNECT));
    ExpectNoDialog();
    EXPECT_EQ(Exit(), std::vector<ModuleCall>{Call("ORTX_Close", {TEST_HANDLE})});
}

INSTANTIATE_TEST_SUITE_P(
    Panel, CommandTest,
    testing::Values(
        CommandCase{"SineAt1000OnChannel0", 0, L"01000", {IDC_WAVE0_SINE}, StartCalls(TEST_HANDLE, 0, 249, 0, Wave::Sine), "[0][1][0][0][0]", 4},
        CommandCase{"SquareAt7777OnChannel1", 1, L"07777", {IDC_WAVE1_SQUARE}, StartCalls(TEST_HANDLE, 1, 31, 0, Wave::Square), "[0][7][8][1][3]", 1},
        CommandCase{"TriangleAt19999IsCapped", 0, L"19999", {IDC_WAVE0_TRIANGLE}, StartCalls(TEST_HANDLE, 0, 24, 0, Wave::Triangle), "[1][0][0][0][0]", 3},
        CommandCase{"SawtoothAt1OnChannel1", 1, L"00001", {IDC_WAVE1_SAWTOOTH}, StartCalls(TEST_HANDLE, 1, 62499, 2, Wave::Sawtooth), "[0][0][0][0][1]", 2},
        CommandCase{"SetWithStopCheckedOnChannel0", 0, L"07777", {IDC_SET0}, StopCalls(TEST_HANDLE, 0, 31, 0), "[0][7][8][1][3]", 0},
        CommandCase{"SetWithStopCheckedOnChannel1", 1, L"00002", {IDC_SET1}, StopCalls(TEST_HANDLE, 1, 62499, 1), "[0][0][0][0][2]", 0},
        CommandCase{"StopButtonAfterSineOnChannel1", 1, L"00123", {IDC_WAVE1_SINE, IDC_WAVE1_STOP}, StopCalls(TEST_HANDLE, 1, 2031, 0), "[0][0][1][2][3]", 0},
        CommandCase{"SineClickedAgainReapplies", 0, L"00123", {IDC_WAVE0_SINE, IDC_WAVE0_SINE}, StartCalls(TEST_HANDLE, 0, 2031, 0, Wave::Sine), "[0][0][1][2][3]", 4},
        CommandCase{"StopAtZeroHertz", 0, L"     ", {IDC_WAVE0_STOP}, StopCalls(TEST_HANDLE, 0, NO_CYCLE, 0), "[0][0][0][0][0]", 0}),
    [](const testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

// "設定" re-applies the checked waveform with the fields' current frequency, per channel.
TEST_F(PanelTest, SetChangesTheFrequencyOfTheRunningWaveform)
{
    Launch();
    Connect();
    ASSERT_TRUE(program.SetFields(0, Digits(L"01000")));
    ASSERT_TRUE(program.Click(IDC_WAVE0_SINE));
    ASSERT_TRUE(program.SetFields(1, Digits(L"00050")));
    ASSERT_TRUE(program.Click(IDC_WAVE1_TRIANGLE));

    ASSERT_TRUE(program.SetFields(0, Digits(L"02000")));
    size_t mark = Mark();
    ASSERT_TRUE(program.Click(IDC_SET0));
    EXPECT_EQ(Since(mark), StartCalls(TEST_HANDLE, 0, 124, 0, Wave::Sine));
    EXPECT_EQ(Show(program.Fields(0)), "[0][2][0][0][0]");

    ASSERT_TRUE(program.SetFields(1, Digits(L"00095")));
    mark = Mark();
    ASSERT_TRUE(program.Click(IDC_SET1));
    EXPECT_EQ(Since(mark), StartCalls(TEST_HANDLE, 1, 2630, 0, Wave::Triangle));
    EXPECT_EQ(Show(program.Fields(1)), "[0][0][0][9][5]");
    EXPECT_EQ(Show(program.Fields(0)), "[0][2][0][0][0]");
    EXPECT_EQ(program.CheckedWave(0), 4);
    EXPECT_EQ(program.CheckedWave(1), 3);

    // The picture of the panel at work: both channels running.
    EXPECT_TRUE(SaveScreenshot(L"panel.png", {program.Panel()}));
    Exit();
}

// The fields show the achieved frequency, which 停止, 設定 and the next start read again: they
// keep both the fields and the timer setting (470 Hz is count 532, 7777 Hz shows 7813, count 32).
TEST_F(PanelTest, StopSetAndRestartKeepTheShownFrequency)
{
    struct Row {
        int channel;
        const wchar_t* typed;
        const char* shown;
        int countMinusOne;
    };
    const Row rows[] = {{0, L"00470", "[0][0][4][7][0]", 531}, {1, L"07777", "[0][7][8][1][3]", 31}};
    Launch();
    Connect();
    for (const Row& row : rows) {
        SCOPED_TRACE(Narrow(row.typed));
        const int channel = row.channel;
        ASSERT_TRUE(program.SetFields(channel, Digits(row.typed)));
        size_t mark = Mark();
        ASSERT_TRUE(program.Click(WaveButton(channel, Wave::Square)));
        EXPECT_EQ(Since(mark), StartCalls(TEST_HANDLE, channel, row.countMinusOne, 0, Wave::Square));
        EXPECT_EQ(Show(program.Fields(channel)), row.shown);

        for (int id : {WaveButton(channel, Wave::Stop), SetButton(channel), SetButton(channel)}) {
            mark = Mark();
            ASSERT_TRUE(program.Click(id));
            EXPECT_EQ(Since(mark), StopCalls(TEST_HANDLE, channel, row.countMinusOne, 0)) << "click on " << id;
            EXPECT_EQ(Show(program.Fields(channel)), row.shown) << "click on " << id;
        }

        mark = Mark();
        ASSERT_TRUE(program.Click(WaveButton(channel, Wave::Square)));
        EXPECT_EQ(Since(mark), StartCalls(TEST_HANDLE, channel, row.countMinusOne, 0, Wave::Square)) << "restart";
        EXPECT_EQ(Show(program.Fields(channel)), row.shown) << "restart";
        EXPECT_EQ(program.CheckedWave(channel), 1);
    }
    ExpectNoDialog();
    Exit();
}

// Without a module, clicks only move the radio checks; the choices are used once connected.
TEST_F(PanelTest, ClicksWhileDisconnectedOnlyChangeTheChecks)
{
    Launch();
    ASSERT_TRUE(program.SetFields(0, Digits(L"01000")));
    ASSERT_TRUE(program.SetFields(1, Digits(L"0  4x")));
    for (int id : {IDC_WAVE0_SAWTOOTH, IDC_SET0, IDC_WAVE1_TRIANGLE, IDC_SET1, IDC_WAVE1_SINE})
        ASSERT_TRUE(program.Click(id)) << id;
    EXPECT_EQ(program.CheckedWave(0), 2);
    EXPECT_EQ(program.CheckedWave(1), 4);
    EXPECT_EQ(Show(program.Fields(0)), "[0][1][0][0][0]");
    EXPECT_EQ(Show(program.Fields(1)), "[0][][][4][x]") << "untouched";
    CallLog log = program.Calls();
    EXPECT_TRUE(log.calls.empty()) << Describe(log.calls);
    ExpectNoDialog();

    Connect();
    size_t mark = Mark();
    ASSERT_TRUE(program.Click(IDC_SET0));
    EXPECT_EQ(Since(mark), StartCalls(TEST_HANDLE, 0, 249, 0, Wave::Sawtooth));
    mark = Mark();
    ASSERT_TRUE(program.Click(IDC_SET1));
    EXPECT_EQ(Since(mark), StartCalls(TEST_HANDLE, 1, 6249, 0, Wave::Sine));  // [0][][][4][x] reads 40 Hz
    EXPECT_EQ(Show(program.Fields(1)), "[0][0][0][4][0]");
    Exit();
}

// ---------------------------------------------------------------------------------------------
// The connection.

TEST_F(PanelTest, ConnectOpensAndInitialisesAndASecondClickCloses)
{
    Launch();
    Connect();
    size_t mark = Mark();
    ASSERT_TRUE(program.Click(IDC_CONNECT));
    EXPECT_EQ(program.Text(IDC_CONNECT), PanelText(IDS_CONNECT));
    EXPECT_EQ(Since(mark), std::vector<ModuleCall>{Call("ORTX_Close", {TEST_HANDLE})});

    // Disconnected, the module is left alone; connecting again works like the first time.
    mark = Mark();
    ASSERT_TRUE(program.SetFields(0, Digits(L"01000")));
    ASSERT_TRUE(program.Click(IDC_WAVE0_SINE));
    EXPECT_TRUE(Since(mark).empty()) << Describe(Since(mark));
    Connect();
    ExpectNoDialog();
    EXPECT_EQ(Exit(), std::vector<ModuleCall>{Call("ORTX_Close", {TEST_HANDLE})});
}

TEST_F(PanelTest, OpenFailureShowsOneMessagePerClickAndStaysDisconnected)
{
    Launch("ORTX_Open=0");
    for (int click = 1; click <= 2; ++click) {
        SCOPED_TRACE("click " + std::to_string(click));
        ASSERT_TRUE(program.PostClick(IDC_CONNECT));
        SeenDialog box = program.WaitForDialog();
        ASSERT_NE(box.window, nullptr) << "no message box";
        EXPECT_EQ(Narrow(box.text), Narrow(PanelText(IDS_OPEN_FAILED)));
        EXPECT_EQ(Narrow(box.caption), "Tavolin");
        EXPECT_EQ(GetWindow(box.window, GW_OWNER), program.Panel()) << "the box should belong to the panel";
        EXPECT_FALSE(IsWindowEnabled(program.Panel())) << "the panel should wait for the box";
        EXPECT_EQ(program.Text(IDC_CONNECT), PanelText(IDS_CONNECT));
        ASSERT_TRUE(program.CloseDialog(box));
        ExpectNoDialog();
        EXPECT_EQ(program.Text(IDC_CONNECT), PanelText(IDS_CONNECT));
    }
    // Still disconnected: a waveform click reaches no module.
    ASSERT_TRUE(program.Click(IDC_WAVE0_SINE));
    CallLog log = program.Calls();
    EXPECT_EQ(log.calls, (std::vector<ModuleCall>{Call("ORTX_Open", {0}), Call("ORTX_Open", {0})}))
        << Describe(log.calls);
    EXPECT_TRUE(Exit().empty());
}

TEST_F(PanelTest, InitializeAndCloseResultsAreNotExamined)
{
    Launch("ORTX_Initialize=5;ORTX_Close=6");
    Connect();
    ExpectNoDialog();
    size_t mark = Mark();
    ASSERT_TRUE(program.Click(IDC_CONNECT));
    EXPECT_EQ(program.Text(IDC_CONNECT), PanelText(IDS_CONNECT));
    EXPECT_EQ(Since(mark), std::vector<ModuleCall>{Call("ORTX_Close", {TEST_HANDLE})});
    ExpectNoDialog();
    Connect();
    EXPECT_EQ(Exit(), std::vector<ModuleCall>{Call("ORTX_Close", {TEST_HANDLE})});
}

// ---------------------------------------------------------------------------------------------
// A failing channel operation: the fields are rewritten first, then the user is told; the
// connection is kept. Results the channel operation does not examine raise no message. Where a
// message is due, the typed value differs from the one shown, so the order can be seen.

struct FailureCase {
    const char* name;
    std::string failures;
    int channel;
    const wchar_t* fields;
    int click;
    std::vector<ModuleCall> calls;
    const char* shown;
    bool message;
};

void PrintTo(const FailureCase& row, std::ostream* out) { *out << row.name; }

class FailureTest : public PanelTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(FailureTest, FieldsAreRewrittenThenTheFailureIsShownAndTheConnectionKept)
{
    const FailureCase& row = GetParam();
    Launch(row.failures);
    Connect();
    ASSERT_TRUE(program.SetFields(row.channel, Digits(row.fields)));
    size_t mark = Mark();
    if (row.message) {
        ASSERT_TRUE(program.PostClick(row.click));
        SeenDialog box = program.WaitForDialog();
        ASSERT_NE(box.window, nullptr) << "no message box";
        EXPECT_EQ(Narrow(box.text), Narrow(PanelText(IDS_DEVICE_FAILED)));
        EXPECT_EQ(Narrow(box.caption), "Tavolin");
        EXPECT_EQ(Show(program.Fields(row.channel)), row.shown) << "the fields must be rewritten before the message";
        ASSERT_TRUE(program.CloseDialog(box));
    } else {
        ASSERT_TRUE(program.Click(row.click));
    }
    ExpectNoDialog();
    std::vector<ModuleCall> calls = Since(mark);
    EXPECT_EQ(calls, row.calls) << "got" << Describe(calls);
    EXPECT_EQ(Show(program.Fields(row.channel)), row.shown);
    EXPECT_EQ(program.Text(IDC_CONNECT), PanelText(IDS_DISCONNECT));

    // The user can disconnect and connect again.
    mark = Mark();
    ASSERT_TRUE(program.Click(IDC_CONNECT));
    EXPECT_EQ(Since(mark), std::vector<ModuleCall>{Call("ORTX_Close", {TEST_HANDLE})});
    Connect();
    EXPECT_EQ(Exit(), std::vector<ModuleCall>{Call("ORTX_Close", {TEST_HANDLE})});
}

INSTANTIATE_TEST_SUITE_P(
    Panel, FailureTest,
    testing::Values(
        FailureCase{"SetParmFails", "ORTX_DASetParm=7", 0, L"07777", IDC_WAVE0_SINE,
                    First(StartCalls(TEST_HANDLE, 0, 31, 0, Wave::Sine), 4), "[0][7][8][1][3]", true},
        FailureCase{"SetCycleFails", "ORTX_DASetCycle=3", 1, L" 7777", IDC_WAVE1_SQUARE,
                    First(StartCalls(TEST_HANDLE, 1, 31, 0, Wave::Square), 1), "[0][7][7][7][7]", true},
        FailureCase{"PortBWriteFails", "ORTX_PortBWrite=5", 0, L"01234", IDC_WAVE0_TRIANGLE,
                    First(StartCalls(TEST_HANDLE, 0, 201, 0, Wave::Triangle), 3), "[0][1][2][3][8]", true},
        FailureCase{"StopFailsWhenSwitchingOff", "ORTX_DAStop=9", 0, L"07777", IDC_SET0,
                    First(StopCalls(TEST_HANDLE, 0, 31, 0), 2), "[0][7][8][1][3]", true},
        FailureCase{"SetCycleFailsWhenSwitchingOffStillStops", "ORTX_DASetCycle=3", 1, L" 7777", IDC_SET1,
                    StopCalls(TEST_HANDLE, 1, 31, 0), "[0][7][7][7][7]", true},
        FailureCase{"StopFailsAtZeroHertz", "ORTX_DAStop=9", 0, L"     ", IDC_WAVE0_SINE,
                    First(StopCalls(TEST_HANDLE, 0, NO_CYCLE, 0), 1), "[0][0][0][0][0]", true},
        FailureCase{"StartResultIsIgnored", "ORTX_DAStart=4", 0, L"01000", IDC_WAVE0_SINE,
                    StartCalls(TEST_HANDLE, 0, 249, 0, Wave::Sine), "[0][1][0][0][0]", false},
        FailureCase{"StopResultIsIgnoredWhenStarting", "ORTX_DAStop=9", 1, L"00050", IDC_WAVE1_SAWTOOTH,
                    StartCalls(TEST_HANDLE, 1, 4999, 0, Wave::Sawtooth), "[0][0][0][5][0]", false},
        FailureCase{"LevelWriteResultIsIgnored", "ORTX_PortWrite8=2", 1, L"00002", IDC_SET1,
                    StopCalls(TEST_HANDLE, 1, 62499, 1), "[0][0][0][0][2]", false}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The About box from the system menu.

TEST_F(PanelTest, AboutBoxOpensOverThePanelAndChangesNothing)
{
    Launch();
    Connect();
    ASSERT_TRUE(program.SetFields(0, Digits(L"01000")));
    ASSERT_TRUE(program.Click(IDC_WAVE0_SINE));
    ASSERT_TRUE(program.SetFields(1, Digits(L"0 3x9")));  // typed, not applied
    DigitFields fields0 = program.Fields(0), fields1 = program.Fields(1);
    size_t mark = Mark();

    struct Opening {
        WPARAM command;
        bool byEscape;
    };
    // The low four bits of a system command are the system's own; the item is matched without them.
    for (const Opening& opening : {Opening{IDM_ABOUTBOX, false}, Opening{IDM_ABOUTBOX | 0x3, true}}) {
        SCOPED_TRACE("command " + std::to_string(opening.command));
        ASSERT_TRUE(program.PostCommand(WM_SYSCOMMAND, opening.command));
        SeenDialog about = program.WaitForDialog();
        ASSERT_NE(about.window, nullptr) << "no About box";
        EXPECT_EQ(Narrow(about.caption), Narrow(TemplateCaption(PanelTexts().Image(), IDD_ABOUTBOX)));
        EXPECT_NE(about.text.find(L"Tavolin Version 1.0"), std::wstring::npos) << Narrow(about.text);
        EXPECT_EQ(GetWindow(about.window, GW_OWNER), program.Panel());
        EXPECT_FALSE(IsWindowEnabled(program.Panel())) << "the panel should wait for the About box";

        HWND icon = GetWindow(about.window, GW_CHILD);
        EXPECT_EQ(GetWindowLongW(icon, GWL_STYLE) & SS_TYPEMASK, SS_ICON);
        DWORD_PTR iconHandle = 0;
        SendMessageTimeoutW(icon, STM_GETICON, 0, 0, SMTO_NORMAL, PanelProgram::ANSWER_MS, &iconHandle);
        EXPECT_NE(iconHandle, 0u) << "the About box shows the program's icon";
        HWND ok = GetDlgItem(about.window, IDOK);
        ASSERT_NE(ok, nullptr);
        EXPECT_EQ(program.Text(ok), L"OK");

        RECT box{}, panel{};
        GetWindowRect(about.window, &box);
        GetWindowRect(program.Panel(), &panel);
        EXPECT_NEAR((box.left + box.right) / 2, (panel.left + panel.right) / 2, 2) << "centred over the panel";
        EXPECT_NEAR((box.top + box.bottom) / 2, (panel.top + panel.bottom) / 2, 2) << "centred over the panel";

        if (!opening.byEscape) {
            EXPECT_TRUE(SaveScreenshot(L"about.png", {program.Panel(), about.window}));
            ASSERT_TRUE(program.CloseDialog(about, IDOK));
        } else {
            ASSERT_TRUE(program.PressKey(VK_ESCAPE));  // closes the About box only
            for (DWORD waited = 0; IsWindow(about.window) && waited < PanelProgram::ANSWER_MS; waited += 10)
                Sleep(10);
            ASSERT_FALSE(IsWindow(about.window)) << "Escape did not close the About box";
            ASSERT_TRUE(program.Sync());
        }
        EXPECT_TRUE(IsWindowEnabled(program.Panel()));
        ASSERT_TRUE(program.Running()) << "the panel ended with the About box";
    }
    EXPECT_EQ(program.Fields(0), fields0);
    EXPECT_EQ(program.Fields(1), fields1);
    EXPECT_EQ(program.CheckedWave(0), 4);
    EXPECT_EQ(program.CheckedWave(1), 0);
    EXPECT_EQ(program.Text(IDC_CONNECT), PanelText(IDS_DISCONNECT));
    EXPECT_TRUE(Since(mark).empty()) << Describe(Since(mark));
    EXPECT_EQ(Exit(), std::vector<ModuleCall>{Call("ORTX_Close", {TEST_HANDLE})});
}

// The About box's template, measured with the panel's dialog units.
TEST_F(PanelTest, AboutBoxFollowsItsTemplate)
{
    const std::vector<Control> expected = {
        {Icon, -1, nullptr, 11, 17, 20, 20},
        {Text, -1, L"Tavolin Version 1.0", 40, 10, 119, 8, false, SS_NOPREFIX},
        {Text, -1, nullptr, 40, 25, 119, 8},
        {DefaultPush, IDOK, L"OK", 178, 7, 50, 14, true},
    };
    Launch();
    DialogUnits units = PanelUnits(program.Panel());
    ASSERT_TRUE(program.PostCommand(WM_SYSCOMMAND, IDM_ABOUTBOX));
    SeenDialog about = program.WaitForDialog();
    ASSERT_NE(about.window, nullptr) << "no About box";
    EXPECT_EQ(Narrow(about.caption), Narrow(TemplateCaption(PanelTexts().Image(), IDD_ABOUTBOX)));
    LONG style = GetWindowLongW(about.window, GWL_STYLE);
    EXPECT_EQ(style & (WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME),
              WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME);
    RECT client{};
    GetClientRect(about.window, &client);
    EXPECT_NEAR(client.right, 235 * units.x, 2.5);
    EXPECT_NEAR(client.bottom, 55 * units.y, 2.5);
    ExpectControls(about.window, expected, units);
    ASSERT_TRUE(program.CloseDialog(about, IDOK));
    EXPECT_TRUE(Exit().empty());
}

// The text of the About item: half-width katakana, the mnemonic A, in the Japanese string table.
TEST_F(ProgramResources, AboutItemText)
{
    const wchar_t* text = nullptr;
    int length = LoadStringW(exe, IDS_ABOUTBOX, reinterpret_cast<wchar_t*>(&text), 0);
    ASSERT_GT(length, 0) << "no string " << IDS_ABOUTBOX;
    EXPECT_EQ(Narrow(std::wstring(text, length)), Narrow(L"Tavolin のﾊﾞｰｼﾞｮﾝ情報(&A)..."));
    EXPECT_NE(FindResourceExW(exe, MAKEINTRESOURCEW(6), MAKEINTRESOURCEW(IDS_ABOUTBOX / 16 + 1),
                              MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT)),
              nullptr)
        << "the string is not in the Japanese table";
}

// The waveform radios are no tab stops in the template. (Once running, the window system makes
// the checked radio of a group its tab stop, so only the template shows this.)
TEST_F(ProgramResources, WaveformRadiosAreNoTabStops)
{
    std::vector<TemplateItem> items = TemplateItems(IDD_GENERATOR_DIALOG);
    ASSERT_EQ(items.size(), 46u) << "the panel's template did not parse";
    int radios = 0;
    for (const TemplateItem& item : items) {
        if (item.id < IDC_WAVE0_STOP || item.id > IDC_WAVE1_SINE)
            continue;
        ++radios;
        SCOPED_TRACE("radio " + std::to_string(item.id));
        EXPECT_EQ(item.style & BS_TYPEMASK, DWORD(BS_AUTORADIOBUTTON));
        EXPECT_FALSE(item.style & WS_TABSTOP);
        EXPECT_EQ(bool(item.style & WS_GROUP), item.id == IDC_WAVE0_STOP || item.id == IDC_WAVE1_STOP);
    }
    EXPECT_EQ(radios, 10);
}

// The About item in the panel's system menu, chosen as a user does from the keyboard: the menu
// opened with Alt+Space, End to its last item, Enter. Another process cannot read the menu under
// Wine, and its mnemonic A is taken there by the window system's own "About Wine" item, so the
// item is found by its place.
TEST_F(PanelTest, SystemMenuEndsWithTheAboutItem)
{
    Launch();
    Connect();
    ASSERT_TRUE(program.SetFields(1, Digits(L"00050")));
    ASSERT_TRUE(program.Click(IDC_WAVE1_SQUARE));
    DigitFields fields0 = program.Fields(0), fields1 = program.Fields(1);
    size_t mark = Mark();

    ASSERT_TRUE(program.PostCommand(WM_SYSCOMMAND, SC_KEYMENU, ' '));
    HWND menu = WaitForMenuPopup(program.ProcessId());
    ASSERT_NE(menu, nullptr) << "the system menu did not open";
    ASSERT_TRUE(program.PostCommand(WM_KEYDOWN, VK_END));
    ASSERT_TRUE(program.PostCommand(WM_KEYDOWN, VK_RETURN));
    SeenDialog about = program.WaitForDialog();
    if (!about.window) {
        program.PostCommand(WM_KEYDOWN, VK_ESCAPE);
        program.PostCommand(WM_KEYDOWN, VK_ESCAPE);
        FAIL() << "the menu's last item did not open the About box";
    }
    EXPECT_EQ(Narrow(about.caption), Narrow(TemplateCaption(PanelTexts().Image(), IDD_ABOUTBOX)));
    EXPECT_FALSE(IsWindowVisible(menu)) << "the menu stayed open";
    ASSERT_TRUE(program.CloseDialog(about, IDOK));
    EXPECT_TRUE(IsWindowEnabled(program.Panel()));
    EXPECT_EQ(program.Fields(0), fields0);
    EXPECT_EQ(program.Fields(1), fields1);
    EXPECT_EQ(program.CheckedWave(0), 0);
    EXPECT_EQ(program.CheckedWave(1), 1);
    EXPECT_EQ(program.Text(IDC_CONNECT), PanelText(IDS_DISCONNECT));
    EXPECT_TRUE(Since(mark).empty()) << Describe(Since(mark));
    EXPECT_EQ(Exit(), std::vector<ModuleCall>{Call("ORTX_Close", {TEST_HANDLE})});
}

// ---------------------------------------------------------------------------------------------
// Minimised by other means than a minimise box, the panel paints itself as its icon and comes
// back as it was.

TEST_F(PanelTest, MinimisedPanelPaintsAndRestoresUnchanged)
{
    Launch();
    Connect();
    ASSERT_TRUE(program.SetFields(0, Digits(L"01000")));
    ASSERT_TRUE(program.Click(IDC_WAVE0_SINE));
    ASSERT_TRUE(program.SetFields(1, Digits(L"0 3x9")));
    DigitFields fields0 = program.Fields(0), fields1 = program.Fields(1);
    RECT before{};
    GetWindowRect(program.Panel(), &before);
    size_t mark = Mark();

    // The dialog manager shows a modal dialog normally the first time its message queue runs
    // dry, which undoes a minimise that came earlier: minimise again until it stays.
    bool minimised = false;
    for (int attempt = 0; attempt < 3 && !minimised; ++attempt) {
        ASSERT_TRUE(program.PostCommand(WM_SYSCOMMAND, SC_MINIMIZE));
        ASSERT_TRUE(program.Flush());
        Sleep(200);
        ASSERT_TRUE(program.Sync());
        minimised = IsIconic(program.Panel());
    }
    ASSERT_TRUE(minimised) << "the panel was not minimised";
    // Paint it while minimised: whatever minimising left invalid, then a full redraw. Wine gives
    // a minimised window no client area, so no paint would be queued for it: the paint request
    // is also sent directly, as the window system sends it where the client area is kept.
    for (int round = 0; round < 2; ++round) {
        if (round == 1) {
            ASSERT_TRUE(RedrawWindow(program.Panel(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME));
            DWORD_PTR ignored = 0;
            ASSERT_TRUE(SendMessageTimeoutW(program.Panel(), WM_PAINT, 0, 0, SMTO_NORMAL, PanelProgram::ANSWER_MS, &ignored))
                << "the minimised panel did not answer a paint request";
        }
        bool painted = false;
        for (DWORD waited = 0; !painted && waited < PanelProgram::ANSWER_MS; waited += 10) {
            ASSERT_TRUE(program.Sync());
            painted = !GetUpdateRect(program.Panel(), nullptr, FALSE);
            if (!painted)
                Sleep(10);
        }
        EXPECT_TRUE(painted) << "the minimised panel was not painted (round " << round << ")";
        ASSERT_TRUE(program.Running()) << "the program ended while minimised";
        EXPECT_TRUE(IsIconic(program.Panel()));
    }
    EXPECT_TRUE(SaveScreenshot(L"minimised.png"));

    ASSERT_TRUE(program.PostCommand(WM_SYSCOMMAND, SC_RESTORE));
    ASSERT_TRUE(program.Flush());
    ASSERT_TRUE(program.Running());

    // Where the window system keeps an area to paint for a minimised window, the panel fills it
    // with its icon, centred. Wine keeps none: the shown panel is marked minimised (its style bit)
    // and repainted, its controls left as they are, and its icon must appear in the middle, as
    // the screen shows it.
    {
        const HWND panel = program.Panel();
        const int size = GetSystemMetrics(SM_CXICON);
        HICON own = ProgramIcon(RecordedTavolin(), size);
        ASSERT_NE(own, nullptr);
        // Centred by the client area's size. Wine paints a minimised window, as the window system
        // always painted icons, from the corner of its frame.
        RECT client{}, frame{};
        GetClientRect(panel, &client);
        GetWindowRect(panel, &frame);
        const POINT at = {frame.left + (client.right - size + 1) / 2, frame.top + (client.bottom - size + 1) / 2};
        const LONG style = GetWindowLongW(panel, GWL_STYLE);
        SetWindowLongW(panel, GWL_STYLE, style | WS_MINIMIZE);
        ASSERT_TRUE(IsIconic(panel));
        ASSERT_TRUE(RedrawWindow(panel, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE));
        bool painted = false;
        for (DWORD waited = 0; !painted && waited < PanelProgram::ANSWER_MS; waited += 10) {
            ASSERT_TRUE(program.Sync());
            painted = !GetUpdateRect(panel, nullptr, FALSE);
            if (!painted)
                Sleep(10);
        }
        EXPECT_TRUE(painted) << "the panel marked minimised was not painted";
        Sleep(300);  // until Wine has shown the window's new pixels on the screen
        const IconMatch match = MatchIcon(own, size, ScreenPixels(RECT{at.x, at.y, at.x + size, at.y + size}));
        EXPECT_TRUE(SaveScreenshot(L"minimised-paint.png", {panel}));
        // Back to normal: Wine keeps the style bit until the window is restored.
        SetWindowLongW(panel, GWL_STYLE, style);
        if (IsIconic(panel)) {
            ASSERT_TRUE(program.PostCommand(WM_SYSCOMMAND, SC_RESTORE));
            ASSERT_TRUE(program.Flush());
        }
        RedrawWindow(panel, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
        DestroyIcon(own);
        EXPECT_GT(match.opaque, size * size / 4) << "the icon has too few opaque pixels to tell";
        EXPECT_EQ(match.differing, 0) << "of " << match.opaque << " opaque pixels of the icon, "
                                      << match.differing << " are not where the centred icon belongs";
    }
    EXPECT_FALSE(IsIconic(program.Panel()));
    EXPECT_TRUE(IsWindowVisible(program.Panel()));
    RECT after{};
    GetWindowRect(program.Panel(), &after);
    EXPECT_TRUE(EqualRect(&before, &after)) << "the panel came back elsewhere";
    EXPECT_EQ(program.Fields(0), fields0);
    EXPECT_EQ(program.Fields(1), fields1);
    EXPECT_EQ(program.CheckedWave(0), 4);
    EXPECT_EQ(program.CheckedWave(1), 0);
    EXPECT_EQ(program.Text(IDC_CONNECT), PanelText(IDS_DISCONNECT));
    ExpectNoDialog();
    EXPECT_TRUE(Since(mark).empty()) << Describe(Since(mark));
    EXPECT_EQ(Exit(), std::vector<ModuleCall>{Call("ORTX_Close", {TEST_HANDLE})});
}

// ---------------------------------------------------------------------------------------------
// Ending the panel: every way closes an open module exactly once and a closed one never.

enum class Ending { ExitButton,
                    EscapeKey,
                    CloseBox,
                    EnterKey };

struct EndingCase {
    Ending how;
    bool connected;
};

std::string Name(const EndingCase& row)
{
    const char* names[] = {"ExitButton", "EscapeKey", "CloseBox", "EnterKey"};
    return std::string(names[int(row.how)]) + (row.connected ? "WhileConnected" : "WhileDisconnected");
}

void PrintTo(const EndingCase& row, std::ostream* out) { *out << Name(row); }

class EndingTest : public PanelTest, public testing::WithParamInterface<EndingCase> {};

TEST_P(EndingTest, EndsTheProgramAndClosesAnOpenModuleOnce)
{
    const EndingCase& row = GetParam();
    Launch();
    if (row.connected) {
        Connect();
        ASSERT_TRUE(program.SetFields(1, Digits(L"00050")));
        ASSERT_TRUE(program.Click(IDC_WAVE1_SQUARE));
    }
    size_t mark = Mark();
    switch (row.how) {
    case Ending::ExitButton:
        ASSERT_TRUE(program.PostClick(IDCANCEL));
        break;
    case Ending::EscapeKey:
        ASSERT_TRUE(program.PressKey(VK_ESCAPE));
        break;
    case Ending::CloseBox:
        ASSERT_TRUE(program.PostCommand(WM_SYSCOMMAND, SC_CLOSE));
        break;
    case Ending::EnterKey:
        // Enter ends the panel while no push button has the focus.
        ASSERT_TRUE(program.FocusItem(IDC_FREQ0_DIGIT3));
        ASSERT_EQ(program.Focus(), program.Item(IDC_FREQ0_DIGIT3));
        ASSERT_TRUE(program.PressKey(VK_RETURN));
        break;
    }
    DWORD code = 0;
    ASSERT_TRUE(program.WaitForExit(PanelProgram::EXIT_MS, code)) << "the program did not end";
    EXPECT_EQ(code, 0u);
    std::vector<ModuleCall> expected;
    if (row.connected)
        expected.push_back(Call("ORTX_Close", {TEST_HANDLE}));
    std::vector<ModuleCall> calls = Since(mark);
    EXPECT_EQ(calls, expected) << "got" << Describe(calls);
}

INSTANTIATE_TEST_SUITE_P(
    Panel, EndingTest,
    testing::Values(EndingCase{Ending::ExitButton, true}, EndingCase{Ending::ExitButton, false},
                    EndingCase{Ending::EscapeKey, true}, EndingCase{Ending::EscapeKey, false},
                    EndingCase{Ending::CloseBox, true}, EndingCase{Ending::CloseBox, false},
                    EndingCase{Ending::EnterKey, true}, EndingCase{Ending::EnterKey, false}),
    [](const testing::TestParamInfo<EndingCase>& info) { return Name(info.param); });

}  // namespace
