// For the remote server's end-to-end test: starts VirtualModule.exe (path in argv[1]), says
// "ready", then answers each "query" line on stdin with one line per channel of what the
// module holds, until "quit" or the end of input; then ends the program it started.
//   channel <n> status <s> running <0|1> select <n> count <n> frequency <hz> level <n> buffer <hex>
// "kill" ends the program at once, as a crash would ("killed"); "start" starts a new one
// ("ready", or "error <status>").
#include "module_link_client.h"

#include <cstdio>
#include <cstring>
#include <string>

int wmain(int argc, wchar_t** argv)
{
    vmod::VirtualModuleProcess module;
    const vmod::Status started = module.Start(argc > 1 ? argv[1] : std::wstring());
    if (started != vmod::STATUS_OK) {
        std::printf("error %d\n", int(started));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char line[256];
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
        if (std::strncmp(line, "quit", 4) == 0)
            break;
        if (std::strncmp(line, "kill", 4) == 0) {
            module.Kill();
            std::printf("killed\n");
            std::fflush(stdout);
            continue;
        }
        if (std::strncmp(line, "start", 5) == 0) {
            const vmod::Status again = module.Start(argc > 1 ? argv[1] : std::wstring());
            if (again == vmod::STATUS_OK)
                std::printf("ready\n");
            else
                std::printf("error %d\n", int(again));
            std::fflush(stdout);
            continue;
        }
        if (std::strncmp(line, "query", 5) != 0)
            continue;
        for (int32_t channel = 0; channel < 2; ++channel) {
            vmod::ChannelState state;
            const vmod::Status status = vmod::QueryChannelState(channel, &state);
            std::string buffer;
            char hex[3];
            for (const uint8_t byte : state.buffer) {
                std::snprintf(hex, sizeof hex, "%02x", byte);
                buffer += hex;
            }
            std::printf("channel %d status %d running %d select %d count %d frequency %.6f level %d buffer %s\n",
                        int(channel), int(status), state.running ? 1 : 0, int(state.clockSelect), int(state.count),
                        state.outputFrequencyHz, int(state.level), buffer.c_str());
        }
        std::fflush(stdout);
    }
    module.Stop();
    return 0;
}
