// Runs a copy of Tavolin.exe in its own process and works its panel as a user would:
// text typed into the edits, clicks on buttons and radios, keys, system-menu commands.
// Every wait is bounded; a program that stops answering fails the test instead of hanging it.
#pragma once

#include "call_log.h"

#include <windows.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

// Moves the calling thread to the tests' own desktop, which Wine shows as one window with
// Windows-style frames and captions; programs started by PanelProgram appear there. Once: the
// first call's size ("WIDTHxHEIGHT") is the desktop's.
bool EnterTestDesktop(const wchar_t* size = L"1024x768");
// Folder of the running test program, with a trailing backslash.
std::wstring TestDirectory();
// The full path of a folder given relative to the test program's folder.
std::wstring TestRelativeFolder(const std::wstring& relative);
// A file under the test program's artifacts folder (created on demand).
std::wstring ArtifactPath(const std::wstring& name);
// Takes a picture of the screen, or of the part around the windows given, into the artifacts folder.
bool SaveScreenshot(const std::wstring& name, std::initializer_list<HWND> around = {});
// The screen's pixels in a rectangle of screen coordinates, as 0x00RRGGBB row by row; empty
// when they could not be read.
std::vector<uint32_t> ScreenPixels(const RECT& rect);

// A modal box or dialog that the program showed on top of its panel.
struct SeenDialog {
    HWND window = nullptr;
    std::wstring caption;
    std::wstring text;  // texts of its static controls, joined by '\n'
};

using DigitFields = std::array<std::wstring, 5>;

// The recorder hands out this handle (TEST_HANDLE_SETTING as Start's failures), so every later
// call shows whether the panel kept it intact.
constexpr int64_t TEST_HANDLE = 0xC0DE1234;
inline const std::string TEST_HANDLE_SETTING = "ORTX_Open=0xC0DE1234";

class PanelProgram {
public:
    static constexpr DWORD ANSWER_MS = 5000;  // longest wait for the program to handle one message
    static constexpr DWORD START_MS = 20000;  // longest wait for the panel to appear
    static constexpr DWORD EXIT_MS = 10000;   // longest wait for the process to end

    PanelProgram() = default;
    PanelProgram(const PanelProgram&) = delete;
    PanelProgram& operator=(const PanelProgram&) = delete;
    ~PanelProgram();  // ends a program the test left running

    // Starts exe with the recorder's log file and failure list in its environment and waits
    // until its panel is shown. failures: "ORTX_Open=0;ORTX_DASetParm=7" style, or empty.
    // The program runs in workingDirectory, by default its own folder.
    bool Start(const std::wstring& exe, const std::string& failures = "", const std::wstring& workingDirectory = L"");

    DWORD startMs = START_MS;  // Start's wait for the panel; longer for emulated programs
    bool reportIcons = false;  // Start asks the recorder to answer the icon report
    std::wstring arguments;    // Start's command line after the program's name

    HWND Panel() const { return panel_; }
    const std::wstring& Exe() const { return exe_; }  // the program Start was given
    // A control of the panel. The panel's controls live as long as the panel, so each is looked
    // up once: GetDlgItem on another process's window is a wineserver request under Wine.
    HWND Item(int id) const;
    DWORD ProcessId() const { return process_.dwProcessId; }

    // Reading the panel back.
    std::wstring Text(HWND window) const;
    std::wstring Text(int id) const { return Text(Item(id)); }
    int Check(int id) const;             // BST_CHECKED, BST_UNCHECKED, -1 if no answer
    int CheckedWave(int channel) const;  // index 0..4 of the checked radio, -1 if none, -2 if several
    DigitFields Fields(int channel) const;
    bool UpDownRange(int id, int& lower, int& upper) const;
    HWND Focus() const;  // the control that has the keyboard focus

    // Working the panel. Each returns false (with a test failure added) if the program did not answer.
    bool SetText(int id, const std::wstring& text);
    bool SetFields(int channel, const DigitFields& digits);
    bool Click(int id);      // a click that must not open a box
    bool PostClick(int id);  // a click that may open a box: does not wait
    bool FocusItem(int id);
    bool PressKey(UINT key);  // key down and up posted to the focused control
    bool PostCommand(UINT message, WPARAM wParam, LPARAM lParam = 0);
    bool Sync() const;  // returns once the panel has handled what was sent
    bool Flush();       // returns once the panel has handled what was posted

    // Boxes and dialogs on top of the panel.
    SeenDialog FindDialog() const;  // window null if none
    SeenDialog WaitForDialog(DWORD ms = ANSWER_MS) const;
    bool CloseDialog(const SeenDialog& dialog, int buttonId = IDOK);

    // Ending.
    bool WaitForExit(DWORD ms, DWORD& exitCode);
    bool Running() const;

    CallLog Calls() const;

private:
    std::wstring exe_;
    PROCESS_INFORMATION process_{};
    HWND panel_ = nullptr;
    mutable std::map<int, HWND> items_;
    std::wstring logPath_;
};

// Fields as the test tables write them: "01000" -> [0][1][0][0][0]; "" entries stay empty.
DigitFields Digits(const wchar_t* five);
std::string Narrow(const std::wstring& text);
std::string Show(const DigitFields& fields);  // "[0][1][0][0][0]"

// The visible top-level window of another process (the first found), or null.
HWND VisibleWindowOf(DWORD processId);
// Full paths of the modules a process has loaded, in lower case; empty if it cannot be read.
std::vector<std::wstring> ModulesOf(DWORD processId);
