/*
 * Drives a panel in another process through window messages and reads back what it shows and what
 * its recorder logged. Start prepares the child's environment, launches it on the test desktop and
 * stores the process and panel handles that the other methods work on, so it comes first. Messages
 * that need a reply go through Answered, which bounds the wait. Windows are found by enumerating
 * the desktop and filtering by process, and pictures come from an external program whose output
 * file is polled for.
 */
#include "panel_program.h"

#include <gtest/gtest.h>

#include <commctrl.h>
#include <psapi.h>

#include <algorithm>
#include <cwctype>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr DWORD POLL_MS = 10;

// False means no reply came in time or the window is gone. The message's own return value travels
// separately in result, because 0 is a valid reply to many messages.
bool Answered(HWND window, UINT message, WPARAM wParam, LPARAM lParam, DWORD_PTR* result = nullptr)
{
    DWORD_PTR ignored = 0;
    return SendMessageTimeoutW(window, message, wParam, lParam, SMTO_NORMAL, PanelProgram::ANSWER_MS,
                               result ? result : &ignored) != 0;
}

std::wstring ClassOf(HWND window)
{
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

// The first three fields are the question, the last is the answer: FindTopLevel fills found and
// leaves it null when nothing matched.
struct TopLevelSearch {
    DWORD processId;
    HWND exclude;
    const wchar_t* title;  // null: any title
    HWND found = nullptr;
};

// "#32770" is the system class of dialogs, so this matches both the panel and any message box over
// it; title and exclude tell them apart. Returning FALSE ends the enumeration at the first match.
BOOL CALLBACK FindTopLevel(HWND window, LPARAM param)
{
    auto* search = reinterpret_cast<TopLevelSearch*>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != search->processId || window == search->exclude || !IsWindowVisible(window) ||
        ClassOf(window) != L"#32770")
        return TRUE;
    if (search->title) {
        wchar_t title[256] = {};
        GetWindowTextW(window, title, 256);
        // The panel's caption may go on after its name ("Tavolin - ...") when it serves scripts.
        const std::wstring text = title;
        // rfind with position 0 tests only the start of the text: "Tavolin" and "Tavolin - x"
        // match, "Tavolin2" does not.
        if (text != search->title && text.rfind(std::wstring(search->title) + L" - ", 0) != 0)
            return TRUE;
    }
    search->found = window;
    return FALSE;
}

BOOL CALLBACK CollectStatics(HWND window, LPARAM param)
{
    auto* texts = reinterpret_cast<std::vector<HWND>*>(param);
    if (ClassOf(window) == L"Static")
        texts->push_back(window);
    return TRUE;
}

// Gives each test its own log name. Parameterised tests have slashes in their names, which a file
// name cannot hold: "All/PanelTest.Set/0" becomes "All_PanelTest.Set_0".
std::wstring CurrentTestName()
{
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "outside-test";
    for (char& c : name)
        if (c == '/' || c == '\\' || c == ':')
            c = '_';
    return std::wstring(name.begin(), name.end());
}

// The export exists only in Wine's kernel32, so on real Windows the result is empty and RunImport
// gives up at once.
std::wstring UnixPath(const std::wstring& windowsPath)
{
    using ToUnix = char*(CDECL*)(const wchar_t*);
    auto toUnix = reinterpret_cast<ToUnix>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!toUnix)
        return std::wstring();
    char* unix = toUnix(windowsPath.c_str());
    if (!unix)
        return std::wstring();
    std::string narrow(unix);
    // Wine allocates the returned string on the process heap and leaves it to the caller to free.
    HeapFree(GetProcessHeap(), 0, unix);
    return std::wstring(narrow.begin(), narrow.end());
}

}  // namespace

bool EnterTestDesktop(const wchar_t* size)
{
    // The static runs the lambda once per process. Later calls get the first result back, a
    // failure included, and their size is ignored.
    static const bool entered = [size] {
        const wchar_t name[] = L"TavolinTests";
        const DWORD bytes = static_cast<DWORD>((wcslen(size) + 1) * sizeof(wchar_t));
        // Wine takes a desktop's size from this value, so it is written before the desktop is
        // created. The byte count includes the terminating null: "1024x768" gives 9 * 2 = 18.
        RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Wine\\Explorer\\Desktops", name, REG_SZ, size, bytes);
        HDESK desktop = CreateDesktopW(name, nullptr, nullptr, 0, GENERIC_ALL, nullptr);
        // SetThreadDesktop moves only the calling thread and fails if that thread already has
        // windows or hooks, so this has to happen before the test makes any.
        return desktop && SetThreadDesktop(desktop);
    }();
    return entered;
}

std::wstring TestDirectory()
{
    wchar_t path[MAX_PATH] = {};
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring directory(path, length);
    return directory.substr(0, directory.find_last_of(L"\\/") + 1);
}

std::wstring TestRelativeFolder(const std::wstring& relative)
{
    const std::wstring path = TestDirectory() + relative;
    wchar_t full[MAX_PATH] = {};
    const DWORD length = GetFullPathNameW(path.c_str(), MAX_PATH, full, nullptr);
    // When the buffer is too small the call returns the size it needs, which is MAX_PATH or more;
    // the result is then empty, not a truncated path.
    return std::wstring(full, length < MAX_PATH ? length : 0);
}

std::wstring ArtifactPath(const std::wstring& name)
{
    std::wstring folder = TestDirectory() + L"artifacts";
    // The call fails harmlessly when the folder already exists, so its result is not looked at.
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder + L"\\" + name;
}

// Has ImageMagick's import write the screen (cropped as told) into the artifacts folder.
bool RunImport(const std::wstring& crop, const std::wstring& name)
{
    std::wstring target = UnixPath(ArtifactPath(name));
    if (target.empty())
        return false;
    // The wait below takes the file's existence as success, so a picture left by an earlier run
    // must go first.
    DeleteFileW(ArtifactPath(name).c_str());
    // Under Wine a Unix program starts like any other, but its process cannot be waited for:
    // import writes a temporary file that is renamed once complete.
    const size_t dot = target.find_last_of(L'.');
    // The extension is repeated at the end because import picks the format from it: "a.ppm" is
    // written as "a.ppm.part.ppm".
    const std::wstring part = target + L".part" + (dot == std::wstring::npos ? L"" : target.substr(dot));
    // mv runs only if import succeeded, and a rename within one folder shows the target name only
    // with its full contents.
    std::wstring command = L"/bin/sh -c \"/usr/bin/import -window root" + crop + L" '" + part + L"' && mv '" + part +
                           L"' '" + target + L"'\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return false;
    if (process.hThread)
        CloseHandle(process.hThread);
    if (process.hProcess)
        CloseHandle(process.hProcess);
    // A failed import is noticed only by the file not appearing, so it costs the whole 20 seconds.
    for (DWORD waited = 0; waited < 20000; waited += 50) {
        if (GetFileAttributesW(ArtifactPath(name).c_str()) != INVALID_FILE_ATTRIBUTES)
            return true;
        Sleep(50);
    }
    return false;
}

bool SaveScreenshot(const std::wstring& name, std::initializer_list<HWND> around)
{
    // The tests' desktop sits at the X screen's origin, so window and screen coordinates agree.
    std::wstring crop;
    RECT rect{};
    // UnionRect ignores empty rectangles, so the empty start adds nothing. With no windows given,
    // or none that can be measured, rect stays empty and the whole screen is taken.
    for (HWND window : around) {
        RECT part{};
        if (GetWindowRect(window, &part))
            UnionRect(&rect, &rect, &part);
    }
    if (!IsRectEmpty(&rect)) {
        const LONG margin = 12;
        // The margin is cut off at the screen's left and top edges. A window from x = 100 to 300
        // gives left 88 and width 300 + 12 - 88 = 224; one from 5 to 105 gives left 0 and width
        // 117.
        LONG left = rect.left > margin ? rect.left - margin : 0, top = rect.top > margin ? rect.top - margin : 0;
        crop = L" -crop " + std::to_wstring(rect.right + margin - left) + L"x" + std::to_wstring(rect.bottom + margin - top) +
               L"+" + std::to_wstring(left) + L"+" + std::to_wstring(top);
    }
    return RunImport(crop, name);
}

std::vector<uint32_t> ScreenPixels(const RECT& rect)
{
    std::vector<uint32_t> pixels;
    const LONG width = rect.right - rect.left, height = rect.bottom - rect.top;
    if (width <= 0 || height <= 0)
        return pixels;
    const std::wstring name = L"screen-pixels.ppm";
    // "+repage" drops the offset that cropping leaves in the image, and "-depth 8" gives one byte
    // per colour, which the check for a maximum of 255 relies on.
    const std::wstring crop = L" -crop " + std::to_wstring(width) + L"x" + std::to_wstring(height) + L"+" +
                              std::to_wstring(rect.left) + L"+" + std::to_wstring(rect.top) + L" +repage -depth 8";
    if (!RunImport(crop, name))
        return pixels;
    // Binary PPM: "P6", width, height, maximum value, one whitespace, then RGB bytes.
    std::FILE* file = _wfopen(ArtifactPath(name).c_str(), L"rb");
    if (file == nullptr)
        return pixels;
    int w = 0, h = 0, maximum = 0;
    // fgetc consumes the single whitespace after the header, so fread starts at the first colour
    // byte. A picture of another size, such as a crop cut off at the screen's edge, is rejected
    // because the caller indexes by the requested width and height.
    if (std::fscanf(file, "P6 %d %d %d", &w, &h, &maximum) == 3 && w == width && h == height && maximum == 255 &&
        std::fgetc(file) != EOF) {
        std::vector<unsigned char> rgb(size_t(w) * size_t(h) * 3);
        if (std::fread(rgb.data(), 1, rgb.size(), file) == rgb.size()) {
            pixels.resize(size_t(w) * size_t(h));
            // The bytes 12 34 56 (hex) become 0x00123456.
            for (size_t i = 0; i < pixels.size(); ++i)
                pixels[i] = uint32_t(rgb[3 * i]) << 16 | uint32_t(rgb[3 * i + 1]) << 8 | rgb[3 * i + 2];
        }
    }
    std::fclose(file);
    return pixels;
}

// TerminateProcess only begins the ending; the wait keeps the old program from overlapping with
// the next test. A null hProcess means that nothing was started.
PanelProgram::~PanelProgram()
{
    if (process_.hProcess) {
        if (Running()) {
            TerminateProcess(process_.hProcess, 99);
            WaitForSingleObject(process_.hProcess, EXIT_MS);
        }
        CloseHandle(process_.hThread);
        CloseHandle(process_.hProcess);
    }
}

bool PanelProgram::Start(const std::wstring& exe, const std::string& failures, const std::wstring& workingDirectory)
{
    std::wstring logs = TestDirectory() + L"logs";
    CreateDirectoryW(logs.c_str(), nullptr);
    logPath_ = logs + L"\\" + CurrentTestName() + L".log";
    // Calls reads the whole log, so lines from an earlier run of the same test would count as new
    // ones.
    DeleteFileW(logPath_.c_str());
    // These variables are set in the test's own process and inherited by the child, as
    // CreateProcessW gets no environment block. They outlive this object, so an unused setting is
    // removed with null to keep it from reaching the next program.
    SetEnvironmentVariableW(L"TAVOLIN_ORTX_LOG", logPath_.c_str());
    std::wstring failureList(failures.begin(), failures.end());
    SetEnvironmentVariableW(L"TAVOLIN_ORTX_FAIL", failureList.empty() ? nullptr : failureList.c_str());
    SetEnvironmentVariableW(L"TAVOLIN_ORTX_ICONS", reportIcons ? L"1" : nullptr);
    // Cached controls belong to the panel of a previous start.
    items_.clear();
    exe_ = exe;

    if (!EnterTestDesktop()) {
        ADD_FAILURE() << "cannot enter the tests' desktop, error " << GetLastError();
        return false;
    }
    std::wstring commandLine = L"\"" + exe + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
    std::wstring directory = workingDirectory.empty() ? exe.substr(0, exe.find_last_of(L"\\/")) : workingDirectory;
    wchar_t desktop[] = L"TavolinTests";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.lpDesktop = desktop;
    if (!CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, directory.c_str(),
                        &startup, &process_)) {
        ADD_FAILURE() << "cannot start " << Narrow(exe) << ", error " << GetLastError();
        // Leaves no handles behind for the destructor or Running to act on.
        process_ = PROCESS_INFORMATION{};
        return false;
    }
    for (DWORD waited = 0; waited < startMs; waited += POLL_MS) {
        TopLevelSearch search{process_.dwProcessId, nullptr, L"Tavolin"};
        EnumWindows(FindTopLevel, reinterpret_cast<LPARAM>(&search));
        if (search.found) {
            panel_ = search.found;
            // The window can be visible while the program is still busy setting it up; Sync waits
            // until it answers messages.
            return Sync();
        }
        // Reports an early end with its exit code at once instead of waiting out startMs.
        if (!Running()) {
            DWORD code = 0;
            GetExitCodeProcess(process_.hProcess, &code);
            ADD_FAILURE() << Narrow(exe) << " ended with code 0x" << std::hex << code << " before showing its panel";
            return false;
        }
        Sleep(POLL_MS);
    }
    ADD_FAILURE() << "no panel of " << Narrow(exe) << " within " << startMs << " ms";
    return false;
}

HWND PanelProgram::Item(int id) const
{
    const auto known = items_.find(id);
    if (known != items_.end())
        return known->second;
    HWND item = GetDlgItem(panel_, id);
    // Only controls that were found are remembered, so a missing one is looked up again next time.
    if (item)
        items_.emplace(id, item);
    return item;
}

// Windows carries the WM_GETTEXT buffer across the process boundary. At most 1023 characters come
// back, and the marker text keeps a missing answer distinct from an empty control.
std::wstring PanelProgram::Text(HWND window) const
{
    wchar_t text[1024] = {};
    DWORD_PTR length = 0;
    if (!window || !Answered(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text), &length)) {
        ADD_FAILURE() << "no answer to WM_GETTEXT";
        return L"<no answer>";
    }
    return std::wstring(text, length < 1024 ? length : 1023);
}

int PanelProgram::Check(int id) const
{
    DWORD_PTR state = 0;
    if (!Item(id) || !Answered(Item(id), BM_GETCHECK, 0, 0, &state)) {
        ADD_FAILURE() << "no answer to BM_GETCHECK from control " << id;
        return -1;
    }
    return int(state);
}

int PanelProgram::CheckedWave(int channel) const
{
    // The five radios of a channel have consecutive ids, 1013 to 1017 or 1018 to 1022, so the
    // offset from the first is the wave's index.
    int first = channel == 0 ? 1013 : 1018;
    int checked = -1;
    for (int kind = 0; kind < 5; ++kind) {
        if (Check(first + kind) == BST_CHECKED) {
            if (checked != -1)
                return -2;
            checked = kind;
        }
    }
    return checked;
}

DigitFields PanelProgram::Fields(int channel) const
{
    // A channel's five digit edits are also consecutive: 1001 to 1005 or 1007 to 1011.
    int first = channel == 0 ? 1001 : 1007;
    DigitFields fields;
    for (int i = 0; i < 5; ++i)
        fields[i] = Text(first + i);
    return fields;
}

bool PanelProgram::UpDownRange(int id, int& lower, int& upper) const
{
    DWORD_PTR range = 0;
    if (!Item(id) || !Answered(Item(id), UDM_GETRANGE, 0, 0, &range))
        return false;
    // The limits come packed in one value, upper in the low word and lower in the high word. The
    // casts to short restore the sign: 0xFFFF0009 gives upper 9 and lower -1.
    upper = short(LOWORD(range));
    lower = short(HIWORD(range));
    return true;
}

// GetFocus sees only the caller's own thread, so the focus is read from the state of the panel's
// thread.
HWND PanelProgram::Focus() const
{
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    DWORD thread = GetWindowThreadProcessId(panel_, nullptr);
    return GetGUIThreadInfo(thread, &info) ? info.hwndFocus : nullptr;
}

bool PanelProgram::SetText(int id, const std::wstring& text)
{
    if (!Item(id) || !Answered(Item(id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()))) {
        ADD_FAILURE() << "no answer to WM_SETTEXT on control " << id;
        return false;
    }
    return true;
}

bool PanelProgram::SetFields(int channel, const DigitFields& digits)
{
    int first = channel == 0 ? 1001 : 1007;
    // Stops at the first edit that does not answer; those before it keep their new text.
    for (int i = 0; i < 5; ++i)
        if (!SetText(first + i, digits[i]))
            return false;
    return true;
}

bool PanelProgram::Click(int id)
{
    if (!Item(id)) {
        ADD_FAILURE() << "no control " << id;
        return false;
    }
    // A sent click returns only when its handler has finished. A handler that opens a modal box
    // stays inside it, so the timeout is the sign of an unexpected box, which is then reported and
    // closed to free the program.
    if (Answered(Item(id), BM_CLICK, 0, 0))
        return true;
    SeenDialog box = FindDialog();
    if (box.window) {
        ADD_FAILURE() << "click on " << id << " opened \"" << Narrow(box.caption) << "\": " << Narrow(box.text);
        CloseDialog(box);
    } else {
        ADD_FAILURE() << "click on " << id << " did not return";
    }
    return false;
}

bool PanelProgram::PostClick(int id)
{
    if (!Item(id) || !PostMessageW(Item(id), BM_CLICK, 0, 0)) {
        ADD_FAILURE() << "cannot post a click to control " << id;
        return false;
    }
    return true;
}

bool PanelProgram::FocusItem(int id)
{
    // With lParam TRUE, wParam is the control's handle. Going through the dialog, unlike a plain
    // focus change, also keeps its default button up to date.
    if (!Item(id) || !Answered(panel_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(Item(id)), TRUE)) {
        ADD_FAILURE() << "cannot move the focus to control " << id;
        return false;
    }
    return true;
}

bool PanelProgram::PressKey(UINT key)
{
    HWND target = Focus();
    if (!target)
        target = panel_;
    UINT scan = MapVirtualKeyW(key, MAPVK_VK_TO_VSC);
    // Builds the key data Windows would send: repeat count 1 in the low word and the scan code
    // from bit 16. The release adds bits 30 (was down) and 31 (going up). For Tab, scan code 0x0F,
    // that is 0x000F0001 and then 0xC00F0001.
    LPARAM down = 1 | (LPARAM(scan) << 16);
    LPARAM up = down | (LPARAM(1) << 30) | (LPARAM(1) << 31);
    if (!PostMessageW(target, WM_KEYDOWN, key, down) || !PostMessageW(target, WM_KEYUP, key, up)) {
        ADD_FAILURE() << "cannot post key " << key;
        return false;
    }
    return true;
}

bool PanelProgram::PostCommand(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!PostMessageW(panel_, message, wParam, lParam)) {
        ADD_FAILURE() << "cannot post message " << message;
        return false;
    }
    return true;
}

bool PanelProgram::Flush()
{
    // Posted messages are handled in order, after any message sent meanwhile: a posted change of
    // the exit button's highlight shows when everything posted before it has been handled.
    HWND marker = Item(IDCANCEL);
    DWORD_PTR state = 0;
    if (!marker || !PostMessageW(marker, BM_SETSTATE, TRUE, 0)) {
        ADD_FAILURE() << "cannot post to the panel";
        return false;
    }
    for (DWORD waited = 0; waited < ANSWER_MS; waited += POLL_MS) {
        // Once the highlight is seen it is taken off again, so the button is left unpressed and
        // the next Flush starts from a clear state.
        if (Answered(marker, BM_GETSTATE, 0, 0, &state) && (state & BST_PUSHED))
            return Answered(marker, BM_SETSTATE, FALSE, 0);
        Sleep(POLL_MS);
    }
    ADD_FAILURE() << "the panel did not handle its posted messages within " << ANSWER_MS << " ms";
    return false;
}

bool PanelProgram::Sync() const
{
    // WM_NULL does nothing in the receiver; the reply alone shows that the panel's thread is
    // handling messages. Messages still in the posted queue may be waiting, which is what Flush is
    // for.
    if (!Answered(panel_, WM_NULL, 0, 0)) {
        ADD_FAILURE() << "the panel did not answer within " << ANSWER_MS << " ms";
        return false;
    }
    return true;
}

SeenDialog PanelProgram::FindDialog() const
{
    SeenDialog dialog;
    // Excludes the panel and accepts any title, so what is found is another visible dialog of the
    // same process.
    TopLevelSearch search{process_.dwProcessId, panel_, nullptr};
    EnumWindows(FindTopLevel, reinterpret_cast<LPARAM>(&search));
    if (!search.found)
        return dialog;
    dialog.window = search.found;
    wchar_t caption[256] = {};
    GetWindowTextW(dialog.window, caption, 256);
    dialog.caption = caption;
    std::vector<HWND> statics;
    EnumChildWindows(dialog.window, CollectStatics, reinterpret_cast<LPARAM>(&statics));
    for (HWND control : statics) {
        std::wstring text = Text(control);
        // Statics without text, such as a box's icon, add no empty line.
        if (!text.empty())
            dialog.text += (dialog.text.empty() ? L"" : L"\n") + text;
    }
    return dialog;
}

SeenDialog PanelProgram::WaitForDialog(DWORD ms) const
{
    // The search comes before the time check, so even ms = 0 looks once.
    for (DWORD waited = 0;; waited += POLL_MS) {
        SeenDialog dialog = FindDialog();
        if (dialog.window || waited >= ms)
            return dialog;
        Sleep(POLL_MS);
    }
}

bool PanelProgram::CloseDialog(const SeenDialog& dialog, int buttonId)
{
    HWND button = GetDlgItem(dialog.window, buttonId);
    if (!button || !Answered(button, BM_CLICK, 0, 0)) {
        ADD_FAILURE() << "cannot click button " << buttonId << " of \"" << Narrow(dialog.caption) << "\"";
        return false;
    }
    // The click can return before the box is destroyed, so the window itself is watched until it
    // is gone. The final Sync confirms that the panel answers again.
    for (DWORD waited = 0; IsWindow(dialog.window); waited += POLL_MS) {
        if (waited >= ANSWER_MS) {
            ADD_FAILURE() << "\"" << Narrow(dialog.caption) << "\" stayed open";
            return false;
        }
        Sleep(POLL_MS);
    }
    return Sync();
}

bool PanelProgram::WaitForExit(DWORD ms, DWORD& exitCode)
{
    // On false, exitCode keeps the caller's value.
    if (!process_.hProcess || WaitForSingleObject(process_.hProcess, ms) != WAIT_OBJECT_0)
        return false;
    GetExitCodeProcess(process_.hProcess, &exitCode);
    return true;
}

bool PanelProgram::Running() const
{
    return process_.hProcess && WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT;
}

CallLog PanelProgram::Calls() const
{
    // The sharing flags let the recorder keep the log open and write to it during the read. A log
    // that does not exist yet is parsed as empty text.
    HANDLE file = CreateFileW(logPath_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    std::string text;
    if (file != INVALID_HANDLE_VALUE) {
        char buffer[4096];
        DWORD read = 0;
        while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0)
            text.append(buffer, read);
        CloseHandle(file);
    }
    return ParseCallLog(text);
}

DigitFields Digits(const wchar_t* five)
{
    DigitFields fields;
    // A space stands for an empty edit and a short string leaves the rest empty: "1 2" gives
    // [1][][2][][].
    for (int i = 0; i < 5 && five[i]; ++i)
        fields[i] = five[i] == L' ' ? std::wstring() : std::wstring(1, five[i]);
    return fields;
}

std::string Narrow(const std::wstring& text)
{
    // The first call only measures. Passing the length explicitly keeps a terminating null out of
    // the result, and empty text gives size 0 and an empty string.
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string narrow(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), narrow.data(), size, nullptr, nullptr);
    return narrow;
}

std::string Show(const DigitFields& fields)
{
    std::string shown;
    for (const std::wstring& field : fields)
        shown += "[" + Narrow(field) + "]";
    return shown;
}

// Unlike FindTopLevel this accepts any window class, so it also works for programs whose main
// window is not a dialog.
HWND VisibleWindowOf(DWORD processId)
{
    struct Search {
        DWORD processId;
        HWND found;
    } search{processId, nullptr};
    EnumWindows(
        [](HWND window, LPARAM param) -> BOOL {
            auto* s = reinterpret_cast<Search*>(param);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner != s->processId || !IsWindowVisible(window))
                return TRUE;
            s->found = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::vector<std::wstring> ModulesOf(DWORD processId)
{
    std::vector<std::wstring> paths;
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId);
    if (!process)
        return paths;
    HMODULE modules[512];
    DWORD bytes = 0;
    if (EnumProcessModules(process, modules, sizeof modules, &bytes)) {
        // bytes is the size needed for all modules and can exceed the array, so the loop also
        // stops at its 512 entries.
        for (DWORD i = 0; i < bytes / sizeof(HMODULE) && i < 512; ++i) {
            wchar_t path[MAX_PATH] = {};
            if (GetModuleFileNameExW(process, modules[i], path, MAX_PATH)) {
                std::wstring lower(path);
                std::transform(lower.begin(), lower.end(), lower.begin(),
                               [](wchar_t c) { return wchar_t(std::towlower(c)); });
                paths.push_back(lower);
            }
        }
    }
    CloseHandle(process);
    return paths;
}
