// The Windows packages as a user gets them, each in a Wine prefix made for the run alone:
// the ZIP's programs, unpacked into an empty folder, play what the panel asks for; the installer
// installs silently, its Start-menu shortcuts lead to the installed programs, which run, and its
// uninstaller removes them again.
//
// The driver script passes the unpacked folder (TAVOLIN_PACKAGE_DIR) or the installer
// (TAVOLIN_INSTALLER) as Windows paths.
#include "channel_state_checks.h"
#include "module_link_client.h"
#include "panel_program.h"
#include "program_texts.h"
#include "resource.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>
#include <cwctype>
#include <set>
#include <string>
#include <vector>

namespace {

// What every package holds, and nothing more (the installer adds its uninstaller).
const std::set<std::wstring> PACKAGE_FILES = {
    L"LICENSE.txt",
    L"Ortelix.dll",
    L"ReadMe.txt",
    L"Tavolin.exe",
    L"TavolinRemote.exe",
    L"VirtualModule.exe",
};

std::wstring Environment(const wchar_t* name)
{
    wchar_t value[MAX_PATH * 2] = {};
    DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH * 2);
    return length > 0 && length < MAX_PATH * 2 ? std::wstring(value, length) : std::wstring();
}

std::wstring WithSlash(std::wstring folder)
{
    if (!folder.empty() && folder.back() != L'\\')
        folder += L'\\';
    return folder;
}

// A path in one spelling: full, without "." parts, lower case.
std::wstring Canonical(const std::wstring& path)
{
    wchar_t full[MAX_PATH] = {};
    DWORD length = GetFullPathNameW(path.c_str(), MAX_PATH, full, nullptr);
    std::wstring result(full, length);
    std::transform(result.begin(), result.end(), result.begin(), [](wchar_t c) { return wchar_t(std::towlower(c)); });
    return result;
}

bool Exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::set<std::wstring> FilesIn(const std::wstring& folder)
{
    std::set<std::wstring> names;
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((WithSlash(folder) + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            names.insert(found.cFileName);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

bool EndPanel(PanelProgram& program)
{
    DWORD code = 0;
    return program.PostClick(IDCANCEL) && program.WaitForExit(PanelProgram::EXIT_MS, code) && code == 0;
}

// Runs a program with a command line and waits for it; its exit code, or -1 when it did not end.
long RunAndWait(const std::wstring& exe, const std::wstring& arguments, DWORD ms)
{
    std::wstring commandLine = L"\"" + exe + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return -1;
    CloseHandle(process.hThread);
    long result = -1;
    if (WaitForSingleObject(process.hProcess, ms) == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        result = long(code);
    }
    CloseHandle(process.hProcess);
    return result;
}

std::wstring KnownFolder(REFKNOWNFOLDERID id)
{
    PWSTR path = nullptr;
    std::wstring result;
    if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path)))
        result = path;
    CoTaskMemFree(path);
    return result;
}

// The target of a shortcut, read through the shell as Explorer reads it; empty if unreadable.
std::wstring ShortcutTarget(const std::wstring& lnk)
{
    std::wstring target;
    IShellLinkW* link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&link))))
        return target;
    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
        if (SUCCEEDED(file->Load(lnk.c_str(), STGM_READ))) {
            wchar_t path[MAX_PATH] = {};
            if (link->GetPath(path, MAX_PATH, nullptr, SLGP_RAWPATH) == S_OK)
                target = path;
        }
        file->Release();
    }
    link->Release();
    return target;
}

TEST(ZipPackage, UnpackedProgramsPlayTheSineThePanelAskedFor)
{
    const std::wstring folder = WithSlash(Environment(L"TAVOLIN_PACKAGE_DIR"));
    ASSERT_NE(folder, L"\\") << "TAVOLIN_PACKAGE_DIR names no folder";
    EXPECT_EQ(FilesIn(folder), PACKAGE_FILES);

    ASSERT_TRUE(EnterTestDesktop(L"1280x720"));  // room for both windows side by side
    ASSERT_FALSE(vmod::VirtualModuleRunning()) << "a virtual module already serves this fresh prefix";
    vmod::VirtualModuleProcess module;
    ASSERT_EQ(module.Start(folder + L"VirtualModule.exe"), vmod::STATUS_OK);
    PanelProgram program;
    ASSERT_TRUE(program.Start(folder + L"Tavolin.exe"));
    ASSERT_TRUE(program.Click(IDC_CONNECT));
    ASSERT_EQ(program.Text(IDC_CONNECT), ProgramText(program, IDS_DISCONNECT))
        << "the unpacked panel did not connect to the unpacked module";

    // The panel uses the package's own library, not one from elsewhere on the machine.
    const std::vector<std::wstring> modules = ModulesOf(program.ProcessId());
    EXPECT_NE(std::find(modules.begin(), modules.end(), Canonical(folder + L"Ortelix.dll")), modules.end());

    ASSERT_TRUE(program.SetFields(0, Digits(L"01000")));
    ASSERT_TRUE(program.Click(IDC_WAVE0_SINE));
    EXPECT_EQ(Show(program.Fields(0)), "[0][1][0][0][0]");
    vmod::ChannelState channel0;
    ASSERT_EQ(vmod::QueryChannelState(0, &channel0), vmod::STATUS_OK);
    EXPECT_TRUE(PlaysSineAt1kHzOnChannel0(channel0));

    // The picture of the README: the module window on the left, the panel beside it.
    HWND moduleWindow = VisibleWindowOf(module.ProcessId());
    ASSERT_NE(moduleWindow, nullptr);
    RECT moduleRect{}, panelRect{};
    GetWindowRect(moduleWindow, &moduleRect);
    GetWindowRect(program.Panel(), &panelRect);
    SetWindowPos(moduleWindow, nullptr, 8, 8, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    SetWindowPos(program.Panel(), nullptr, 8 + (moduleRect.right - moduleRect.left) + 8, 8, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER);
    Sleep(500);  // a few frames of the module's trace
    EXPECT_TRUE(SaveScreenshot(L"tavolin.png", {moduleWindow, program.Panel()}));

    EXPECT_TRUE(EndPanel(program));
    module.Stop();
    EXPECT_FALSE(module.Running());
}

class Installer : public testing::Test {
protected:
    // The desktop first: a thread cannot change desktops once COM has given it a window.
    void SetUp() override
    {
        ASSERT_TRUE(EnterTestDesktop());
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    }
    void TearDown() override { CoUninitialize(); }
};

TEST_F(Installer, InstallsSilentlyWithShortcutsToItsProgramsAndUninstalls)
{
    const std::wstring installer = Environment(L"TAVOLIN_INSTALLER");
    ASSERT_TRUE(Exists(installer)) << "TAVOLIN_INSTALLER names no file";
    const std::wstring folder = WithSlash(KnownFolder(FOLDERID_ProgramFiles)) + L"Tavolin\\";
    ASSERT_FALSE(Exists(folder)) << "the prefix is not fresh";

    ASSERT_EQ(RunAndWait(installer, L"/S", 120000), 0) << "the silent installer failed or did not end";
    std::set<std::wstring> expected = PACKAGE_FILES;
    expected.insert(L"Uninstall.exe");
    EXPECT_EQ(FilesIn(folder), expected);

    // An administrator's install puts its entries in the common Start menu.
    const std::wstring menu = WithSlash(KnownFolder(FOLDERID_CommonPrograms)) + L"Tavolin\\";
    struct Entry {
        const wchar_t* shortcut;
        const wchar_t* program;
    };
    const Entry entries[] = {
        {L"Tavolin.lnk", L"Tavolin.exe"},
        {L"Tavolin Virtual Module.lnk", L"VirtualModule.exe"},
        {L"Uninstall.lnk", L"Uninstall.exe"},
    };
    for (const Entry& entry : entries) {
        const std::wstring target = ShortcutTarget(menu + entry.shortcut);
        EXPECT_EQ(Canonical(target), Canonical(folder + entry.program)) << Narrow(entry.shortcut);
        EXPECT_TRUE(Exists(target)) << Narrow(entry.shortcut) << " points to " << Narrow(target);
    }

    // What the shortcuts start runs: the module serves its pipe and the panel connects to it.
    {
        vmod::VirtualModuleProcess module;
        ASSERT_EQ(module.Start(ShortcutTarget(menu + L"Tavolin Virtual Module.lnk")), vmod::STATUS_OK);
        PanelProgram program;
        ASSERT_TRUE(program.Start(ShortcutTarget(menu + L"Tavolin.lnk")));
        ASSERT_TRUE(program.Click(IDC_CONNECT));
        EXPECT_EQ(program.Text(IDC_CONNECT), ProgramText(program, IDS_DISCONNECT));
        EXPECT_TRUE(EndPanel(program));
        module.Stop();
    }

    // The uninstaller copies itself away and ends at once; its copy removes the programs, the
    // folder and the Start-menu entries.
    ASSERT_EQ(RunAndWait(folder + L"Uninstall.exe", L"/S", 60000), 0);
    for (DWORD waited = 0; waited < 60000 && (Exists(folder) || Exists(menu)); waited += 250)
        Sleep(250);
    EXPECT_FALSE(Exists(folder)) << "left behind: " << FilesIn(folder).size() << " files";
    EXPECT_FALSE(Exists(menu));
}

}  // namespace
