// audio_drive: works the running virtual module through Ortelix.dll with the channel calls the
// panel makes (SetWaveOutput), one command per line on stdin, one answer line each on stdout:
//   open                      -> "open ok" | "open refused"
//   close                     -> "close <status>"
//   set CH KIND HZ            -> "set <status> <achieved hertz, as the module's timer gives it> <time>"
//                                (time: when the call returned, the performance counter in seconds,
//                                which Wine takes from the system's monotonic clock)
//                                (KIND 0 stop, 1 square, 2 sawtooth, 3 triangle, 4 sine)
//   churn SECONDS             -> channel 1 changed back to back, the module closed and opened
//                                again every 20 changes (tried until it opens, for up to about a
//                                second), for SECONDS: "churn <changes> <failures>"
//   contend SECONDS           -> as a second client: open tried again and again (and closed at
//                                once when it succeeds) for SECONDS: "contend <tries> <opened>"
//   visit SECONDS HZ          -> as one of several clients taking turns: open, channel 1 set to a
//                                square at HZ, close, 1 or 2 ms asleep, again and again for SECONDS:
//                                "visit <changes> <refused opens> <failed calls>"
//   sweep SECONDS RATE CH LO HI -> channel CH's timer alone stepped RATE times a second, its count
//                                (clock 0) going from LO to HI and back, for SECONDS (the table and
//                                playback untouched): "sweep <steps> <failed calls>"
//   window                    -> the module window's sound controls, tab separated, in UTF-8:
//                                "window <sound line>\t<recording line>\t<measured 0>\t<measured 1>\t<muted 0|1>"
//   mute 0|1                  -> the mute box clicked into that state: "mute <state now>"
//   closemodule               -> the module window asked to close, as a user would: "closemodule <posted 0|1>"
//   killmodule                -> the module program ended at once, as a crash would: "killmodule <ended 0|1>"
//   quit
#include "channel_output.h"
#include "module_link_client.h"
#include "module_window.h"
#include "ortx.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

DeviceHandle handle = 0;

void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Say(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
    std::printf("\n");
    std::fflush(stdout);
}

std::string Utf8(const std::wstring& text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring ControlText(HWND window, int id)
{
    wchar_t text[512] = L"";
    // SendMessageTimeout: a hung module must not hang the test.
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(GetDlgItem(window, id), WM_GETTEXT, 512, LPARAM(text), SMTO_ABORTIFHUNG, 2000, &ignored);
    return text;
}

bool Open()
{
    handle = ORTX_Open(0);
    if (handle == 0)
        return false;
    ORTX_Initialize(handle);
    return true;
}

}

int main()
{
    char line[256];
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
        int channel = 0, kind = 0, hertz = 0;
        double seconds = 0.0;
        if (std::strncmp(line, "open", 4) == 0) {
            Say(Open() ? "open ok" : "open refused");
        } else if (std::strncmp(line, "close", 5) == 0 && std::strncmp(line, "closemodule", 11) != 0) {
            Say("close %d", int(ORTX_Close(handle)));
            handle = 0;
        } else if (std::sscanf(line, "set %d %d %d", &channel, &kind, &hertz) == 3) {
            int32_t frequency = hertz;
            const int32_t status = SetWaveOutput(handle, channel, kind, &frequency);
            LARGE_INTEGER now, perSecond;
            QueryPerformanceCounter(&now);
            QueryPerformanceFrequency(&perSecond);
            vmod::ChannelState state;
            const bool known = vmod::QueryChannelState(channel, &state) == vmod::STATUS_OK;
            Say("set %d %.6f %.6f", int(status), known ? state.outputFrequencyHz : -1.0,
                double(now.QuadPart) / double(perSecond.QuadPart));
        } else if (std::sscanf(line, "churn %lf", &seconds) == 1) {
            static const int kinds[] = {1, 2, 3, 4};
            static const int rates[] = {250, 441, 1000, 3000, 7000, 9999, 60};
            const ULONGLONG end = GetTickCount64() + ULONGLONG(seconds * 1000.0);
            long changes = 0, failures = 0;
            while (GetTickCount64() < end) {
                int32_t frequency = rates[changes % 7];
                failures += SetWaveOutput(handle, 1, kinds[changes % 4], &frequency) != 0;
                ++changes;
                if (changes % 20 == 0) {
                    // The other client may take the module in between: try again for a while.
                    failures += ORTX_Close(handle) != 0;
                    bool opened = false;
                    for (int tries = 0; tries < 1000 && !(opened = Open()); ++tries)
                        Sleep(1);
                    failures += !opened;
                }
            }
            Say("churn %ld %ld", changes, failures);
        } else if (std::sscanf(line, "contend %lf", &seconds) == 1) {
            const ULONGLONG end = GetTickCount64() + ULONGLONG(seconds * 1000.0);
            long tries = 0, opened = 0;
            while (GetTickCount64() < end) {
                ++tries;
                const DeviceHandle other = ORTX_Open(0);
                if (other != 0) {
                    ++opened;
                    ORTX_Close(other);
                }
                Sleep(1);
            }
            Say("contend %ld %ld", tries, opened);
        } else if (std::sscanf(line, "visit %lf %d", &seconds, &hertz) == 2) {
            const ULONGLONG end = GetTickCount64() + ULONGLONG(seconds * 1000.0);
            long changes = 0, refused = 0, failures = 0;
            while (GetTickCount64() < end) {
                const DeviceHandle visitor = ORTX_Open(0);
                if (visitor == 0) {
                    ++refused;
                } else {
                    int32_t frequency = hertz;
                    failures += ORTX_Initialize(visitor) != 0;
                    failures += SetWaveOutput(visitor, 1, WAVE_SQUARE, &frequency) != 0;
                    failures += ORTX_Close(visitor) != 0;
                    ++changes;
                }
                Sleep(DWORD(1 + (changes + refused) % 2));
            }
            Say("visit %ld %ld %ld", changes, refused, failures);
        } else if (int lo = 0, hi = 0, rate = 0;
                   std::sscanf(line, "sweep %lf %d %d %d %d", &seconds, &rate, &channel, &lo, &hi) == 5) {
            LARGE_INTEGER perSecond, start, now;
            QueryPerformanceFrequency(&perSecond);
            QueryPerformanceCounter(&start);
            const long total = long(seconds * rate);
            const int span = std::max(1, hi - lo);
            long failures = 0;
            for (long step = 0; step < total; ++step) {
                // Due at step / rate seconds after the start; the count goes up and down.
                const LONGLONG due = start.QuadPart + LONGLONG(double(step) * double(perSecond.QuadPart) / rate);
                for (QueryPerformanceCounter(&now); now.QuadPart < due; QueryPerformanceCounter(&now))
                    Sleep(DWORD(std::max<LONGLONG>(0, (due - now.QuadPart) * 1000 / perSecond.QuadPart - 1)));
                const long phase = step % (2 * span);
                const int count = lo + int(phase < span ? phase : 2 * span - phase);
                failures += ORTX_DASetCycle(handle, channel, uint16_t(count - 1), 0) != 0;
            }
            Say("sweep %ld %ld", total, failures);
        } else if (std::strncmp(line, "window", 6) == 0) {
            HWND window = FindWindowW(vmod::MODULE_WINDOW_CLASS, nullptr);
            if (window == nullptr) {
                Say("window none");
                continue;
            }
            DWORD_PTR checked = 0;
            SendMessageTimeoutW(GetDlgItem(window, vmod::MODULE_MUTE_ID), BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, 2000, &checked);
            Say("window %s\t%s\t%s\t%s\t%d", Utf8(ControlText(window, vmod::MODULE_SOUND_LINE_ID)).c_str(),
                Utf8(ControlText(window, vmod::MODULE_RECORD_LINE_ID)).c_str(),
                Utf8(ControlText(window, vmod::MODULE_MEASURED_ID)).c_str(),
                Utf8(ControlText(window, vmod::MODULE_MEASURED_ID + 1)).c_str(), checked == BST_CHECKED ? 1 : 0);
        } else if (std::sscanf(line, "mute %d", &channel) == 1) {
            HWND window = FindWindowW(vmod::MODULE_WINDOW_CLASS, nullptr);
            HWND box = window ? GetDlgItem(window, vmod::MODULE_MUTE_ID) : nullptr;
            DWORD_PTR checked = 0;
            if (box != nullptr) {
                SendMessageTimeoutW(box, BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, 2000, &checked);
                if ((checked == BST_CHECKED) != (channel != 0)) {
                    DWORD_PTR ignored = 0;
                    SendMessageTimeoutW(box, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 2000, &ignored);
                }
                SendMessageTimeoutW(box, BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, 2000, &checked);
            }
            Say("mute %d", box != nullptr && checked == BST_CHECKED ? 1 : 0);
        } else if (std::strncmp(line, "closemodule", 11) == 0) {
            HWND window = FindWindowW(vmod::MODULE_WINDOW_CLASS, nullptr);
            Say("closemodule %d", window != nullptr && PostMessageW(window, WM_CLOSE, 0, 0) ? 1 : 0);
        } else if (std::strncmp(line, "killmodule", 10) == 0) {
            HWND window = FindWindowW(vmod::MODULE_WINDOW_CLASS, nullptr);
            DWORD id = 0;
            if (window != nullptr)
                GetWindowThreadProcessId(window, &id);
            HANDLE process = id ? OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id) : nullptr;
            bool ended = false;
            if (process != nullptr) {
                ended = TerminateProcess(process, 9) && WaitForSingleObject(process, 5000) == WAIT_OBJECT_0;
                CloseHandle(process);
            }
            Say("killmodule %d", ended ? 1 : 0);
        } else if (std::strncmp(line, "quit", 4) == 0) {
            break;
        } else {
            Say("unknown");
        }
    }
    if (handle != 0)
        ORTX_Close(handle);
    return 0;
}
