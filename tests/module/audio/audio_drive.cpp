// audio_drive: works the running virtual module through Ortelix.dll with the channel calls the
// panel makes (SetWaveOutput), one command per line on stdin, one answer line each on stdout:
//   open                      -> "open ok" | "open refused"
//   close                     -> "close <status>"
//   set CH KIND HZ            -> "set <status> <achieved hertz, as the module's timer gives it>"
//                                (KIND 0 stop, 1 square, 2 sawtooth, 3 triangle, 4 sine)
//   churn SECONDS             -> channel 1 changed back to back, the module closed and opened
//                                again every 20 changes, for SECONDS: "churn <changes> <failures>"
//   contend SECONDS           -> as a second client: open tried again and again (and closed at
//                                once when it succeeds) for SECONDS: "contend <tries> <opened>"
//   quit
#include "channel_output.h"
#include "module_link_client.h"
#include "ortx.h"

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
        } else if (std::strncmp(line, "close", 5) == 0) {
            Say("close %d", int(ORTX_Close(handle)));
            handle = 0;
        } else if (std::sscanf(line, "set %d %d %d", &channel, &kind, &hertz) == 3) {
            int32_t frequency = hertz;
            const int32_t status = SetWaveOutput(handle, channel, kind, &frequency);
            vmod::ChannelState state;
            const bool known = vmod::QueryChannelState(channel, &state) == vmod::STATUS_OK;
            Say("set %d %.6f", int(status), known ? state.outputFrequencyHz : -1.0);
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
                    failures += ORTX_Close(handle) != 0;
                    failures += !Open();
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
