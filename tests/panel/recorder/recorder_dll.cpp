// Ortelix.dll for the panel tests: every call the program makes is appended at once, as one
// line, to the file named by TAVOLIN_ORTX_LOG, so a test can read the calls while the program
// still runs or after it has crashed. TAVOLIN_ORTX_FAIL lists results to give instead of 0,
// e.g. "ORTX_Open=0;ORTX_DASetParm=7" (for ORTX_Open the value is the handle it returns).
// With TAVOLIN_ORTX_TIMES set, each call's line follows a "# at <microseconds>" line, the
// performance counter when the call was made.
#include "icon_digest.h"
#include "ortx_functions.h"
#include "recording_module.h"

#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

#define ORTX_NAME(name, result, params, args, bytes) #name,
const char* const FUNCTIONS[] = {ORTX_FUNCTION_TABLE(ORTX_NAME)};
#undef ORTX_NAME

HANDLE g_log = INVALID_HANDLE_VALUE;

std::string Environment(const char* name)
{
    char buffer[1024];
    DWORD length = GetEnvironmentVariableA(name, buffer, sizeof buffer);
    return length > 0 && length < sizeof buffer ? std::string(buffer, length) : std::string();
}

void Append(const std::string& line)
{
    if (g_log == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(g_log, line.data(), DWORD(line.size()), &written, nullptr);
}

bool IsFunction(const std::string& name)
{
    for (const char* function : FUNCTIONS)
        if (name == function)
            return true;
    return false;
}

// Entries the test cannot have meant are written to the log as "! ..." lines, which fail the test.
void ApplyFailures(RecordingModule& module, const std::string& list)
{
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find(';', start);
        if (end == std::string::npos)
            end = list.size();
        std::string entry = list.substr(start, end - start);
        start = end + 1;
        if (entry.empty())
            continue;
        size_t equals = entry.find('=');
        std::string name = entry.substr(0, equals);
        char* rest = nullptr;
        long long value = equals == std::string::npos ? 0 : std::strtoll(entry.c_str() + equals + 1, &rest, 0);
        if (equals == std::string::npos || !IsFunction(name) || rest == entry.c_str() + equals + 1 || *rest != '\0') {
            Append("! bad failure entry: " + entry + '\n');
            continue;
        }
        if (name == "ORTX_Open" && value != 0)
            module.openHandle = DeviceHandle(value);
        else
            module.FailWith(name, name == "ORTX_Open" ? 1 : int32_t(value));
    }
}

// Wine answers WM_GETICON from another process with 0, so a test asks the recorder, which runs
// inside the program, to read the icons of a window: it sends the window this registered message,
// and the recorder writes "# icons <big> <small>", the digests of both icons, to the log. The
// hook that sees the message is installed only when TAVOLIN_ORTX_ICONS is set: under Wine it
// costs a few wineserver requests for every message the program sends itself.
const UINT g_reportIcons = RegisterWindowMessageW(L"Tavolin.Tests.ReportIcons");
HHOOK g_hook = nullptr;

LRESULT CALLBACK WatchMessages(int code, WPARAM wParam, LPARAM lParam)
{
    const auto* message = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (code == HC_ACTION && message->message == g_reportIcons && g_reportIcons != 0) {
        const int size = GetSystemMetrics(SM_CXICON);
        const uint64_t bigIcon = IconDigest(reinterpret_cast<HICON>(SendMessageW(message->hwnd, WM_GETICON, ICON_BIG, 0)), size);
        const uint64_t smallIcon = IconDigest(reinterpret_cast<HICON>(SendMessageW(message->hwnd, WM_GETICON, ICON_SMALL, 0)), size);
        Append("# icons " + std::to_string(bigIcon) + " " + std::to_string(smallIcon) + '\n');
    }
    return CallNextHookEx(g_hook, code, wParam, lParam);
}

void Attach()
{
    std::string path = Environment("TAVOLIN_ORTX_LOG");
    if (!path.empty())
        g_log = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    Append("# recorder attached to process " + std::to_string(GetCurrentProcessId()) + '\n');

    RecordingModule& module = RecordingModule::Instance();
    module.Reset();
    ApplyFailures(module, Environment("TAVOLIN_ORTX_FAIL"));
    if (Environment("TAVOLIN_ORTX_TIMES").empty()) {
        module.onCall = [](const ModuleCall& call) { Append(FormatCallLine(call) + '\n'); };
    } else {
        module.onCall = [](const ModuleCall& call) {
            LARGE_INTEGER now;
            LARGE_INTEGER frequency;
            QueryPerformanceCounter(&now);
            QueryPerformanceFrequency(&frequency);
            const auto microseconds = static_cast<long long>(now.QuadPart * 1e6 / static_cast<double>(frequency.QuadPart));
            Append("# at " + std::to_string(microseconds) + '\n' + FormatCallLine(call) + '\n');
        };
    }
    module.keepCalls = false;  // the log holds them; a long run grows nothing here
    if (!Environment("TAVOLIN_ORTX_ICONS").empty())
        g_hook = SetWindowsHookExW(WH_CALLWNDPROC, WatchMessages, nullptr, GetCurrentThreadId());
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        Attach();
    } else if (reason == DLL_PROCESS_DETACH && g_log != INVALID_HANDLE_VALUE) {
        if (g_hook)
            UnhookWindowsHookEx(g_hook);
        CloseHandle(g_log);
        g_log = INVALID_HANDLE_VALUE;
    }
    return TRUE;
}
