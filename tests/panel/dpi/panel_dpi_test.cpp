// Tavolin.exe and VirtualModule.exe in a Wine prefix set to one DPI (TAVOLIN_EXPECTED_DPI, set by
// run_at_dpi.sh): both programs declare themselves per-monitor DPI aware and use the themed
// common controls; the panel's digit font is 24 point at the panel's DPI, fits its fields, and
// is made again when the panel is told of a new DPI. Leaves a screenshot of each window.
#include "module_link_client.h"
#include "panel_program.h"
#include "resource.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

namespace {

// The shipped programs' folder.
std::wstring ProgramFolder() { return TestRelativeFolder(TAVOLIN_PROGRAMS_FROM_TESTS); }

UINT ExpectedDpi()
{
    wchar_t value[16] = {};
    GetEnvironmentVariableW(L"TAVOLIN_EXPECTED_DPI", value, 16);
    return static_cast<UINT>(_wtoi(value));
}

// The comctl32 a process loaded: the version 6 one lives in the side-by-side store.
std::wstring CommonControlsOf(DWORD processId)
{
    for (const std::wstring& path : ModulesOf(processId)) {
        if (path.size() >= 12 && path.compare(path.size() - 12, 12, L"comctl32.dll") == 0)
            return path;
    }
    return std::wstring();
}

// Width in pixels of one '8' in the digit fields' font (the dialog's face, 24 point bold) at dpi,
// measured here with a font made the same way.
int ExpectedDigitWidth(UINT dpi, int* height)
{
    LOGFONTW logFont{};
    logFont.lfHeight = -MulDiv(24, int(dpi), 72);
    logFont.lfWeight = FW_BOLD;
    logFont.lfCharSet = SHIFTJIS_CHARSET;
    wcscpy_s(logFont.lfFaceName, L"ＭＳ Ｐゴシック");
    HFONT font = CreateFontIndirectW(&logFont);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    SIZE size{};
    GetTextExtentPoint32W(dc, L"8", 1, &size);
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    *height = metrics.tmHeight;
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(font);
    return size.cx;
}

// Distance in pixels between the first two characters of "88" in a digit field.
int DigitWidth(PanelProgram& program, int id)
{
    if (!program.SetText(id, L"88"))
        return -1;
    DWORD_PTR first = 0, second = 0;
    SendMessageTimeoutW(program.Item(id), EM_POSFROMCHAR, 0, 0, SMTO_NORMAL, PanelProgram::ANSWER_MS, &first);
    SendMessageTimeoutW(program.Item(id), EM_POSFROMCHAR, 1, 0, SMTO_NORMAL, PanelProgram::ANSWER_MS, &second);
    return short(LOWORD(second)) - short(LOWORD(first));
}

// The manifest embedded in a program file (resource 1 of type 24), as text.
std::string ManifestOf(const std::wstring& program)
{
    std::string text;
    HMODULE image = LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!image)
        return text;
    if (HRSRC resource = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {
        if (HGLOBAL loaded = LoadResource(image, resource))
            text.assign(static_cast<const char*>(LockResource(loaded)), SizeofResource(image, resource));
    }
    FreeLibrary(image);
    return text;
}

const int DIGIT_FIELDS[] = {IDC_FREQ0_DIGIT1, IDC_FREQ0_DIGIT2, IDC_FREQ0_DIGIT3, IDC_FREQ0_DIGIT4, IDC_FREQ0_DIGIT5,
                            IDC_FREQ1_DIGIT1, IDC_FREQ1_DIGIT2, IDC_FREQ1_DIGIT3, IDC_FREQ1_DIGIT4, IDC_FREQ1_DIGIT5};

class PanelAtDpi : public testing::Test {
protected:
    void SetUp() override
    {
        dpi = ExpectedDpi();
        ASSERT_GE(dpi, 96u) << "TAVOLIN_EXPECTED_DPI is not set";
        ASSERT_TRUE(EnterTestDesktop(L"1280x1024"));
        ASSERT_EQ(module.Start(ProgramFolder() + L"VirtualModule.exe"), vmod::STATUS_OK);
        ASSERT_TRUE(program.Start(ProgramFolder() + L"Tavolin.exe"));
    }

    void TearDown() override
    {
        DWORD code = 0;
        EXPECT_TRUE(program.PostClick(IDCANCEL) && program.WaitForExit(PanelProgram::EXIT_MS, code));
        module.Stop();
    }

    UINT dpi = 0;
    vmod::VirtualModuleProcess module;
    PanelProgram program;
};

// What Wine cannot show at run time: the DPI awareness the programs declare, the Windows
// versions they are written for, that they ask for no elevation, and the version 6 controls
// for the module program (which creates none).
TEST(ProgramManifest, DeclaresWindows7To11AndRunsAsInvoker)
{
    const char* const required[] = {
        "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  // Windows 7
        "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  // Windows 8
        "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  // Windows 8.1
        "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  // Windows 10 and 11
        "level=\"asInvoker\"",
        ">PerMonitorV2, PerMonitor<",  // newest awareness first, then the older forms
        ">true/pm<",
        "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
    };
    for (const wchar_t* program : {L"Tavolin.exe", L"VirtualModule.exe"}) {
        const std::string manifest = ManifestOf(ProgramFolder() + program);
        ASSERT_FALSE(manifest.empty()) << Narrow(program) << " has no manifest";
        for (const char* text : required)
            EXPECT_NE(manifest.find(text), std::string::npos) << Narrow(program) << " lacks " << text;
    }
}

// The prefix's DPI reaches both windows, and the manifest gives the panel the version 6
// controls (without it Wine loads the plain system32 comctl32). Wine reports every window as
// per-monitor aware, manifest or not, so the awareness is checked in the manifest itself.
TEST_F(PanelAtDpi, BothWindowsHaveThePrefixDpiAndThePanelTheVersion6Controls)
{
    HWND moduleWindow = VisibleWindowOf(module.ProcessId());
    ASSERT_NE(moduleWindow, nullptr);
    EXPECT_EQ(GetDpiForWindow(program.Panel()), dpi);
    EXPECT_EQ(GetDpiForWindow(moduleWindow), dpi);
    const std::wstring comctl = CommonControlsOf(program.ProcessId());
    EXPECT_NE(comctl.find(L"\\winsxs\\"), std::wstring::npos) << "the panel uses " << Narrow(comctl);
    EXPECT_NE(comctl.find(L"common-controls_6595b64144ccf1df_6."), std::wstring::npos) << "the panel uses " << Narrow(comctl);
}

TEST_F(PanelAtDpi, DigitFontIs24PointAtThePanelsDpiAndFitsItsFields)
{
    int fontHeight = 0;
    const int expected = ExpectedDigitWidth(dpi, &fontHeight);
    ASSERT_GT(expected, 0);
    RECT client{};
    GetClientRect(program.Panel(), &client);
    for (int id : DIGIT_FIELDS) {
        EXPECT_NEAR(DigitWidth(program, id), expected, 1) << "field " << id;
        RECT field{};
        GetClientRect(program.Item(id), &field);
        EXPECT_GE(field.bottom, fontHeight) << "field " << id << " clips its digit";
        EXPECT_GE(field.right, expected) << "field " << id << " clips its digit";
        ASSERT_TRUE(program.SetText(id, L""));
    }
    // Every control lies inside the panel.
    for (HWND child = GetWindow(program.Panel(), GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        RECT rect{};
        GetWindowRect(child, &rect);
        MapWindowPoints(nullptr, program.Panel(), reinterpret_cast<POINT*>(&rect), 2);
        EXPECT_TRUE(rect.left >= 0 && rect.top >= 0 && rect.right <= client.right && rect.bottom <= client.bottom)
            << "control " << GetDlgCtrlID(child) << " reaches outside the panel";
    }

    ASSERT_TRUE(program.Click(IDC_CONNECT));
    ASSERT_TRUE(program.SetFields(0, Digits(L"01000")));
    ASSERT_TRUE(program.Click(IDC_WAVE0_SINE));
    // One picture per window (at 144 DPI the two do not fit side by side on the screen).
    HWND moduleWindow = VisibleWindowOf(module.ProcessId());
    ASSERT_NE(moduleWindow, nullptr);
    const std::wstring prefix = L"dpi-" + std::to_wstring(dpi);
    for (HWND window : {program.Panel(), moduleWindow}) {
        SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE);
        Sleep(500);  // repainted, and a few frames of the module's trace
        EXPECT_TRUE(SaveScreenshot(prefix + (window == moduleWindow ? L"-module.png" : L"-panel.png"), {window}));
    }
}

// A move to a monitor of another DPI: the digit font is made again for the new DPI, and again
// on the way back.
TEST_F(PanelAtDpi, DigitFontIsMadeAgainForANewDpi)
{
    int height = 0;
    for (UINT newDpi : {dpi * 2, dpi}) {
        DWORD_PTR ignored = 0;
        ASSERT_TRUE(SendMessageTimeoutW(program.Panel(), WM_DPICHANGED, MAKEWPARAM(newDpi, newDpi), 0, SMTO_NORMAL,
                                        PanelProgram::ANSWER_MS, &ignored));
        const int expected = ExpectedDigitWidth(newDpi, &height);
        for (int id : {IDC_FREQ0_DIGIT1, IDC_FREQ1_DIGIT5})
            EXPECT_NEAR(DigitWidth(program, id), expected, 1) << "field " << id << " at " << newDpi << " DPI";
    }
}

}  // namespace
