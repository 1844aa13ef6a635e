// module_link_bench: round-trip times of the link under Wine. Starts VirtualModule.exe from its
// own folder, opens it through Ortelix.dll and times, many times over:
//   one call          ORTX_Initialize, the smallest request and reply;
//   channel operation SetWaveOutput of a 1 kHz sine: DASetCycle, DAStop, PortBWrite (100 bytes),
//                     DASetParm, DAStart, as the panel makes it, back to back;
//   five calls        the channel operation's five calls with a table made once: the link's
//                     part of it;
//   after a pause     the same, each 20 ms after the last, as a click finds the program asleep;
//   after 50 ms quiet the same, each 50 ms after the last;
//   first call        ORTX_Initialize alone 20 ms after the last call (program asleep) and 0.5 ms
//                     after it (program still watching the mailbox): the difference is its wake;
//   over the pipe     one call and one channel operation by a client without the mailbox;
//   state query       QueryChannelState, which connects anew each time (test helper).
// Prints median and percentiles in microseconds. Not part of ctest.
#include "channel_output.h"
#include "link_connection.h"
#include "module_link_client.h"
#include "ortx.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

double NowUs()
{
    static const double perUs = [] { LARGE_INTEGER f; QueryPerformanceFrequency(&f); return double(f.QuadPart) / 1e6; }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return double(now.QuadPart) / perUs;
}

// Times run() iterations times (after a tenth as many untimed); before() runs untimed each time.
bool Measure(const char* name, int iterations, const std::function<bool()>& run,
             const std::function<void()>& before = {})
{
    for (int i = 0; i < iterations / 10; ++i)
        if (!run())
            return false;
    std::vector<double> us;
    us.reserve(size_t(iterations));
    for (int i = 0; i < iterations; ++i) {
        if (before)
            before();
        double start = NowUs();
        if (!run())
            return false;
        us.push_back(NowUs() - start);
    }
    std::sort(us.begin(), us.end());
    auto at = [&](double q) { return us[std::min(us.size() - 1, size_t(q * double(us.size())))]; };
    std::printf("%-18s n=%-6d median %8.1f  p10 %8.1f  p90 %8.1f  p99 %8.1f  max %9.1f us\n", name, iterations,
                at(0.5), at(0.1), at(0.9), at(0.99), us.back());
    return true;
}

// The same over the pipe alone: a client whose Open asks for no mailbox.
bool MeasurePipe(int scale)
{
    LinkConnection link;
    if (link.Connect(1000) != vmod::STATUS_OK)
        return false;
    LinkReply reply;
    LinkRequest open = MakeRequest(LinkKind::Open, 0);
    if (link.ExchangeOverPipe(open, reply, 1000) != vmod::STATUS_OK || reply.handle == 0)
        return false;
    const uint32_t h = reply.handle;
    auto call = [&](LinkKind kind, const std::function<void(LinkRequest&)>& fill) {
        LinkRequest request = MakeRequest(kind, 0);
        request.handle = h;
        fill(request);
        LinkReply answer;
        return link.ExchangeOverPipe(request, answer, 1000) == vmod::STATUS_OK && answer.status == vmod::STATUS_OK;
    };
    bool ok = Measure("pipe: one call", 2000 * scale, [&] { return call(LinkKind::Initialize, [](LinkRequest&) {}); }) && Measure("pipe: channel op", 500 * scale, [&] {
                  return call(LinkKind::DASetCycle, [](LinkRequest& r) { r.countMinusOne = 249; }) && call(LinkKind::DAStop, [](LinkRequest& r) { r.mask = 1; }) && call(LinkKind::PortBWrite, [](LinkRequest& r) {
                             r.address = 0xFFDF20; r.length = 100; r.width = 1; r.hasData = 1; }) && call(LinkKind::DASetParm, [](LinkRequest& r) { r.address = 0xFFDF20; r.length = 100; r.step = 1; }) && call(LinkKind::DAStart, [](LinkRequest& r) { r.mask = 1; });
              });
    LinkRequest close = MakeRequest(LinkKind::Close, 0);
    close.handle = h;
    link.ExchangeOverPipe(close, reply, 1000);
    return ok;
}

}

int main(int argc, char** argv)
{
    const int scale = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
    vmod::VirtualModuleProcess module;
    if (module.Start() != vmod::STATUS_OK) {
        std::fprintf(stderr, "VirtualModule.exe did not start\n");
        return 1;
    }
    if (!MeasurePipe(scale)) {
        std::fprintf(stderr, "the pipe measurement failed\n");
        return 1;
    }
    DeviceHandle h = ORTX_Open(0);
    if (h == 0) {
        std::fprintf(stderr, "could not open the virtual module\n");
        return 1;
    }
    uint8_t table[100];
    for (int i = 0; i < 100; ++i)
        table[i] = uint8_t(128 + 127 * std::sin(i * 0.06283185307179587));
    bool ok = Measure("one call", 5000 * scale, [&] { return ORTX_Initialize(h) == 0; }) && Measure("channel operation", 2000 * scale, [&] {
                  int32_t frequency = 1000;
                  return SetWaveOutput(h, 0, WAVE_SINE, &frequency) == 0;
              }) &&
              Measure("five calls", 2000 * scale, [&] {
                  return ORTX_DASetCycle(h, 0, 249, 0) == 0 && ORTX_DAStop(h, 1) == 0 &&
                         ORTX_PortBWrite(h, 0xFFDF20, table, 100, 1, 0) == 0 &&
                         ORTX_DASetParm(h, 0, 0xFFDF20, 100, 1) == 0 && ORTX_DAStart(h, 1) == 0;
              }) &&
              Measure(
                  "after a pause", 200 * scale, [&] {
                  int32_t frequency = 1000;
                  return SetWaveOutput(h, 0, WAVE_SINE, &frequency) == 0; }, [] { Sleep(20); }) &&
              Measure(
                  "after 50 ms quiet", 200 * scale, [&] {
                  int32_t frequency = 1000;
                  return SetWaveOutput(h, 0, WAVE_SINE, &frequency) == 0; }, [] { Sleep(50); })
              // Where a click's time goes: its first call alone, with the program asleep (20 ms
              // after the last call) and still watching the mailbox (0.5 ms after, inside its watch).
              && Measure(
                     "pause: first call", 200 * scale, [&] { return ORTX_Initialize(h) == 0; }, [] { Sleep(20); }) &&
              Measure(
                  "0.5 ms: first call", 200 * scale, [&] { return ORTX_Initialize(h) == 0; }, [] {
                  const double until = NowUs() + 500;
                  while (NowUs() < until) {
                  } }) &&
              Measure("state query", 500 * scale, [] {
                  vmod::ChannelState state;
                  return vmod::QueryChannelState(0, &state) == vmod::STATUS_OK;
              });
    ORTX_Close(h);
    if (!ok)
        std::fprintf(stderr, "a call failed\n");
    return ok ? 0 : 1;
}
