// module_link_drive: sets channels of the running virtual module through Ortelix.dll exactly as
// the panel does, for trying the program by hand.
//   module_link_drive CHANNEL:KIND:HERTZ ...    KIND 0 stop, 1 square, 2 sawtooth, 3 triangle, 4 sine
// e.g. "module_link_drive 0:4:1000 1:0:1000" plays a 1 kHz sine on channel 0 and stops channel 1.
//   module_link_drive --wait SECONDS            waits until a virtual module answers (exit 0) or
//                                               the time is up (exit 1), for scripts that start one.
#include "channel_output.h"
#include "module_link_client.h"
#include "ortx.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--wait") == 0) {
        const ULONGLONG deadline = GetTickCount64() + ULONGLONG(std::atof(argv[2]) * 1000.0);
        for (;;) {
            if (vmod::VirtualModuleRunning())
                return 0;
            if (GetTickCount64() >= deadline)
                return 1;
            Sleep(50);
        }
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: module_link_drive CHANNEL:KIND:HERTZ ...\n");
        return 2;
    }
    DeviceHandle h = ORTX_Open(0);
    if (h == 0) {
        std::fprintf(stderr, "no virtual module to open (not running, or in use)\n");
        return 1;
    }
    ORTX_Initialize(h);
    int failures = 0;
    for (int i = 1; i < argc; ++i) {
        int channel = 0, kind = 0, hertz = 0;
        if (std::sscanf(argv[i], "%d:%d:%d", &channel, &kind, &hertz) != 3) {
            std::fprintf(stderr, "not CHANNEL:KIND:HERTZ: %s\n", argv[i]);
            ++failures;
            continue;
        }
        int32_t frequency = hertz;
        int32_t status = SetWaveOutput(h, channel, kind, &frequency);
        std::printf("channel %d kind %d: %d Hz requested, %d Hz shown, status 0x%X\n",
                    channel, kind, hertz, int(frequency), unsigned(status));
        failures += status != 0;
    }
    ORTX_Close(h);
    return failures == 0 ? 0 : 1;
}
