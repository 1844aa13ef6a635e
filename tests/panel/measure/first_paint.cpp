// Measures how long programs take from launch until their first dialog is shown and painted.
// Usage: first_paint.exe RUNS PROGRAM.exe [PROGRAM.exe ...]
// The programs are started in turn, RUNS times each after one warm-up start, so that all of
// them see the same machine load. Each is closed with WM_CLOSE once painted. The figures
// (median, mean, range in milliseconds, and the ratios of the medians) go to standard output.
// Not a test: it reports, it does not judge.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

constexpr DWORD LIMIT_MS = 20000;

struct Search {
    DWORD processId;
    HWND found = nullptr;
};

BOOL CALLBACK FindDialog(HWND window, LPARAM param)
{
    auto* search = reinterpret_cast<Search*>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    wchar_t name[16] = {};
    GetClassNameW(window, name, 16);
    if (owner == search->processId && IsWindowVisible(window) && std::wstring(name) == L"#32770") {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK AnyChildUnpainted(HWND child, LPARAM param)
{
    if (IsWindowVisible(child) && GetUpdateRect(child, nullptr, FALSE)) {
        *reinterpret_cast<bool*>(param) = true;
        return FALSE;
    }
    return TRUE;
}

bool Painted(HWND dialog)
{
    if (GetUpdateRect(dialog, nullptr, FALSE))
        return false;
    bool unpainted = false;
    EnumChildWindows(dialog, AnyChildUnpainted, reinterpret_cast<LPARAM>(&unpainted));
    return !unpainted;
}

double Seconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to)
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return double(to.QuadPart - from.QuadPart) / double(frequency.QuadPart);
}

// Milliseconds from CreateProcess to a visible, fully painted dialog; negative on failure.
double TimeOneStart(const std::wstring& exe)
{
    std::wstring commandLine = L"\"" + exe + L"\"";
    std::wstring directory = exe.substr(0, exe.find_last_of(L"\\/"));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    LARGE_INTEGER start, end;
    QueryPerformanceCounter(&start);
    if (!CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, directory.c_str(),
                        &startup, &process))
        return -1;
    double result = -1;
    Search search{process.dwProcessId};
    for (DWORD waited = 0; waited < LIMIT_MS; waited++) {
        if (!search.found)
            EnumWindows(FindDialog, reinterpret_cast<LPARAM>(&search));
        if (search.found) {
            DWORD_PTR ignored;
            // The round trip lets the program finish what it queued on showing the window.
            if (SendMessageTimeoutW(search.found, WM_NULL, 0, 0, SMTO_NORMAL, LIMIT_MS, &ignored) &&
                Painted(search.found)) {
                QueryPerformanceCounter(&end);
                result = Seconds(start, end) * 1000.0;
                break;
            }
        }
        if (WaitForSingleObject(process.hProcess, 1) == WAIT_OBJECT_0)
            break;
    }
    if (search.found)
        PostMessageW(search.found, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(process.hProcess, LIMIT_MS) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, LIMIT_MS);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return result;
}

std::wstring Name(const std::wstring& path)
{
    return path.substr(path.find_last_of(L"\\/") + 1);
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: first_paint RUNS PROGRAM.exe [PROGRAM.exe ...]\n");
        return 2;
    }
    int runs = std::max(1, _wtoi(argv[1]));
    std::vector<std::wstring> programs(argv + 2, argv + argc);
    std::vector<std::vector<double>> times(programs.size());

    for (const std::wstring& program : programs)
        TimeOneStart(program);  // warm-up: file cache, Wine's own start-up
    for (int run = 0; run < runs; ++run) {
        for (size_t i = 0; i < programs.size(); ++i) {
            double ms = TimeOneStart(programs[i]);
            if (ms < 0) {
                std::fprintf(stderr, "%ls: no painted dialog\n", programs[i].c_str());
                return 1;
            }
            times[i].push_back(ms);
        }
    }

    std::vector<double> medians;
    for (auto& series : times) {
        std::sort(series.begin(), series.end());
        medians.push_back(series[series.size() / 2]);
    }
    for (size_t i = 0; i < programs.size(); ++i) {
        double sum = 0;
        for (double ms : times[i])
            sum += ms;
        std::printf("%ls: median %.1f ms, mean %.1f ms, min %.1f ms, max %.1f ms\n", programs[i].c_str(), medians[i],
                    sum / times[i].size(), times[i].front(), times[i].back());
    }
    for (size_t i = 0; i < programs.size(); ++i)
        for (size_t j = i + 1; j < programs.size(); ++j)
            std::printf("median ratio %ls / %ls: %.2f\n", Name(programs[i]).c_str(), Name(programs[j]).c_str(),
                        medians[i] / medians[j]);
    return 0;
}
