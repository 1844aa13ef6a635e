// Tavolin.exe binding Ortelix.dll when 接続 is clicked, under Wine: each case copies the program
// into an empty folder of its own, sets up what the user might have (no library, a broken one,
// one for the other bitness, one only where it must not be looked for), checks the exact message
// of the failed 接続, then puts the recording library beside the program and connects again
// without restarting it.
#include "bind_failure_ids.h"
#include "expected_calls.h"
#include "panel_program.h"
#include "program_texts.h"
#include "resource.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

std::wstring Recorder() { return TestDirectory() + L"recorded\\Ortelix.dll"; }
std::wstring Fixture(const wchar_t* name) { return TestDirectory() + L"binding-fixtures\\" + name + L"\\Ortelix.dll"; }

std::wstring SystemFolder()
{
    wchar_t path[MAX_PATH] = {};
    UINT length = GetSystemDirectoryW(path, MAX_PATH);
    std::wstring folder(path, length);
    while (!folder.empty() && folder.back() == L'\\')
        folder.pop_back();
    return folder;
}

std::wstring SystemText(DWORD error)
{
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring result = text ? text : L"";
    LocalFree(text);
    return result;
}

bool Copy(const std::wstring& from, const std::wstring& to)
{
    if (CopyFileW(from.c_str(), to.c_str(), FALSE))
        return true;
    ADD_FAILURE() << "cannot copy " << Narrow(from) << " to " << Narrow(to) << ", error " << GetLastError();
    return false;
}

// A folder of the test's own: created empty (the files an earlier run left are removed).
std::wstring FreshFolder(const std::wstring& path)
{
    CreateDirectoryW(path.c_str(), nullptr);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                DeleteFileW((path + L"\\" + found.cFileName).c_str());
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    return path;
}

// Where a case puts things: the program's folder, and a working folder and a PATH folder that
// the program starts with.
struct Folders {
    std::wstring program;
    std::wstring working;
    std::wstring onPath;
};

struct BindingCase {
    const char* name;
    std::function<bool(const Folders&)> setUp;
    // The message's reason line for these folders.
    std::function<std::wstring(const Folders&)> reason;
    bool recorderLoaded;  // the refused library is the recorder itself, loaded and let go
};

void PrintTo(const BindingCase& row, std::ostream* out) { *out << row.name; }

const BindingCase CASES[] = {
    {"NoLibrary",
     [](const Folders&) { return true; },
     [](const Folders& f) {
         return PanelText(IDS_BIND_NOT_FOUND, {f.program + PanelText(IDS_BIND_LIST_SEPARATOR) + SystemFolder()});
     },
     false},
    // The program starts in a folder holding the library and with another on PATH; neither is used.
    {"OnlyInTheWorkingFolderAndOnPath",
     [](const Folders& f) { return Copy(Recorder(), f.working + L"\\Ortelix.dll") && Copy(Recorder(), f.onPath + L"\\Ortelix.dll"); },
     [](const Folders& f) {
         return PanelText(IDS_BIND_NOT_FOUND, {f.program + PanelText(IDS_BIND_LIST_SEPARATOR) + SystemFolder()});
     },
     false},
    {"MissingOneFunction",
     [](const Folders& f) { return Copy(Fixture(L"without-dastop"), f.program + L"\\Ortelix.dll"); },
     [](const Folders& f) { return PanelText(IDS_BIND_MISSING_FUNCTION, {f.program + L"\\Ortelix.dll", L"ORTX_DAStop"}); },
     true},
    {"BuiltFor32Bit",
     [](const Folders& f) { return Copy(Fixture(L"other-bitness"), f.program + L"\\Ortelix.dll"); },
     [](const Folders& f) {
         return PanelText(IDS_BIND_OTHER_BITNESS, {f.program + L"\\Ortelix.dll", L"32", L"64"});
     },
     false},
    // Not an image at all: the system's own words for it.
    {"NotALibrary",
     [](const Folders& f) {
         HANDLE file = CreateFileW((f.program + L"\\Ortelix.dll").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
         const char text[] = "This is a note the user saved under the library's name.\r\n";
         DWORD written = 0;
         bool ok = file != INVALID_HANDLE_VALUE && WriteFile(file, text, sizeof text - 1, &written, nullptr);
         CloseHandle(file);
         return ok;
     },
     [](const Folders& f) {
         std::wstring text = SystemText(ERROR_BAD_EXE_FORMAT);
         for (size_t at; (at = text.find(L"%1")) != std::wstring::npos;)
             text.replace(at, 2, f.program + L"\\Ortelix.dll");
         while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' || text.back() == L'.'))
             text.pop_back();
         return PanelText(IDS_BIND_LOAD_FAILED, {f.program + L"\\Ortelix.dll", text});
     },
     false},
};

class BindingTest : public testing::TestWithParam<BindingCase> {
protected:
    void SetUp() override
    {
        const std::wstring root = TestDirectory() + L"binding-cases";
        CreateDirectoryW(root.c_str(), nullptr);
        const std::string name = GetParam().name;
        const std::wstring base = root + L"\\" + std::wstring(name.begin(), name.end());
        CreateDirectoryW(base.c_str(), nullptr);
        folders.program = FreshFolder(base + L"\\program");
        folders.working = FreshFolder(base + L"\\working");
        folders.onPath = FreshFolder(base + L"\\on-path");
        ASSERT_TRUE(Copy(TestDirectory() + L"recorded\\Tavolin.exe", folders.program + L"\\Tavolin.exe"));

        wchar_t path[32767] = {};
        savedPath.assign(path, GetEnvironmentVariableW(L"PATH", path, 32767));
        SetEnvironmentVariableW(L"PATH", (folders.onPath + L";" + savedPath).c_str());
    }

    void TearDown() override { SetEnvironmentVariableW(L"PATH", savedPath.c_str()); }

    Folders folders;
    std::wstring savedPath;
    PanelProgram program;
};

// The reasons above are read from the program; this one is checked as written.
TEST(BindingTexts, NotFoundReadsAsWritten)
{
    EXPECT_EQ(PanelText(IDS_BIND_NOT_FOUND, {L"C:\\A" + PanelText(IDS_BIND_LIST_SEPARATOR) + L"C:\\B"}),
              L"Ortelix.dll が見つかりません（探した場所: C:\\A、C:\\B）。");
}

TEST_P(BindingTest, ConnectNamesWhyTheLibraryWasNotBoundThenBindsOnceItIsInPlace)
{
    const BindingCase& row = GetParam();
    ASSERT_TRUE(row.setUp(folders));
    ASSERT_TRUE(program.Start(folders.program + L"\\Tavolin.exe", TEST_HANDLE_SETTING, folders.working));
    EXPECT_FALSE(program.Calls().attached) << "the library was loaded before 接続";

    // Each click tries again and says the same.
    const std::wstring expected = PanelText(IDS_OPEN_FAILED_REASON, {row.reason(folders)});
    for (int click = 1; click <= 2; ++click) {
        SCOPED_TRACE("click " + std::to_string(click));
        ASSERT_TRUE(program.PostClick(IDC_CONNECT));
        SeenDialog box = program.WaitForDialog();
        ASSERT_NE(box.window, nullptr) << "no message box";
        EXPECT_EQ(Narrow(box.text), Narrow(expected));
        EXPECT_EQ(Narrow(box.caption), "Tavolin");
        if (click == 1)
            SaveScreenshot(L"binding-" + std::wstring(row.name, row.name + strlen(row.name)) + L".png", {program.Panel(), box.window});
        ASSERT_TRUE(program.CloseDialog(box));
        EXPECT_EQ(program.Text(IDC_CONNECT), PanelText(IDS_CONNECT));
    }
    CallLog log = program.Calls();
    EXPECT_EQ(log.attached, row.recorderLoaded) << "a library the program must not use was loaded";
    EXPECT_TRUE(log.calls.empty()) << "a refused library was called";

    // The user puts the library in place; the panel, still running, now connects and plays.
    ASSERT_TRUE(Copy(Recorder(), folders.program + L"\\Ortelix.dll")) << "a refused library must be let go";
    ASSERT_TRUE(program.Click(IDC_CONNECT));
    ASSERT_EQ(program.Text(IDC_CONNECT), PanelText(IDS_DISCONNECT));
    ASSERT_TRUE(program.SetFields(0, Digits(L"01000")));
    ASSERT_TRUE(program.Click(IDC_WAVE0_SINE));
    ASSERT_TRUE(program.Click(IDC_CONNECT));
    EXPECT_EQ(program.Text(IDC_CONNECT), PanelText(IDS_CONNECT));

    std::vector<ModuleCall> expectedCalls = {Call("ORTX_Open", {0}), Call("ORTX_Initialize", {TEST_HANDLE})};
    for (const ModuleCall& call : StartCalls(TEST_HANDLE, 0, 249, 0, Wave::Sine))
        expectedCalls.push_back(call);
    expectedCalls.push_back(Call("ORTX_Close", {TEST_HANDLE}));
    log = program.Calls();
    EXPECT_TRUE(log.problems.empty()) << log.problems.front();
    EXPECT_EQ(log.calls, expectedCalls);

    DWORD code = 0;
    ASSERT_TRUE(program.PostClick(IDCANCEL));
    EXPECT_TRUE(program.WaitForExit(PanelProgram::EXIT_MS, code));
    EXPECT_EQ(code, 0u);
}

INSTANTIATE_TEST_SUITE_P(Reasons, BindingTest, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<BindingCase>& info) { return std::string(info.param.name); });

}  // namespace
