// Cost of the instrument's own work on user tables and sweeps, against a module library that
// does nothing: a 16,384-point ASCII upload and the same as a float32 block, each from the bytes
// a client sends to the table played; a sweep's tick as its serving loop makes them (the share
// that set the timer counted), and one that finds the timer up to date.
#include "line_splitter.h"
#include "remote_instrument.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

extern "C" {
DeviceHandle ORTX_API ORTX_Open(int32_t) { return 1; }
int32_t ORTX_API ORTX_Initialize(DeviceHandle) { return 0; }
int32_t ORTX_API ORTX_Close(DeviceHandle) { return 0; }
int64_t timerSettings = 0;
int32_t ORTX_API ORTX_DASetCycle(DeviceHandle, int32_t, uint16_t, int32_t)
{
    ++timerSettings;
    return 0;
}
int32_t ORTX_API ORTX_PortBWrite(DeviceHandle, uint32_t, const uint8_t* data, int32_t, int32_t, int32_t)
{
    benchmark::DoNotOptimize(data);
    return 0;
}
int32_t ORTX_API ORTX_DASetParm(DeviceHandle, int32_t, uint32_t, int32_t, int32_t) { return 0; }
int32_t ORTX_API ORTX_DAStart(DeviceHandle, uint8_t) { return 0; }
int32_t ORTX_API ORTX_DAStop(DeviceHandle, uint8_t) { return 0; }
int32_t ORTX_API ORTX_PortWrite8(DeviceHandle, uint32_t, uint8_t) { return 0; }
}

namespace {

constexpr int POINTS = 16384;

void Upload(benchmark::State& state, const std::string& message)
{
    scpi::RemoteInstrument instrument("0");
    std::string response;
    instrument.Execute("DATA:ARB T,0,0;:FUNC:ARB T;:FUNC ARB;:OUTP ON", response);
    for (auto _ : state) {
        scpi::LineSplitter splitter;
        for (std::size_t at = 0; at < message.size(); at += 65536)
            for (const scpi::LinePiece& piece : splitter.Feed(message.data() + at, std::min<std::size_t>(65536, message.size() - at)))
                instrument.Execute(piece.line, response);
    }
    if (instrument.Errors().Size() != 0)
        state.SkipWithError("the upload was refused");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message.size()));
}

void BM_AsciiUpload(benchmark::State& state)
{
    std::string message = "DATA:ARB T";
    char number[32];
    for (int i = 0; i < POINTS; ++i) {
        std::snprintf(number, sizeof number, ",%.6f", std::sin(2 * M_PI * i / POINTS));
        message += number;
    }
    Upload(state, message + "\n");
}
BENCHMARK(BM_AsciiUpload)->Unit(benchmark::kMillisecond);

void BM_FloatBlockUpload(benchmark::State& state)
{
    std::string data;
    for (int i = 0; i < POINTS; ++i) {
        const float value = static_cast<float>(std::sin(2 * M_PI * i / POINTS));
        uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        for (int shift = 24; shift >= 0; shift -= 8)
            data += static_cast<char>((bits >> shift) & 0xFF);
    }
    Upload(state, "DATA:ARB T,#5" + std::to_string(data.size()) + data + "\n");
}
BENCHMARK(BM_FloatBlockUpload)->Unit(benchmark::kMillisecond);

// Ticks `range(0)` ms apart (0: the clock stands still) through a 10 s sweep from 100 Hz to
// 10 kHz, logarithmic, again and again; "settings" is the share of ticks that set the timer.
void BM_SweepTick(benchmark::State& state)
{
    scpi::RemoteInstrument instrument("0");
    double now = 0.0;
    instrument.SetClock([&now] { return now; });
    std::string response;
    instrument.Execute("FREQ:STAR 100;STOP 10000;:SWE:TIME 10;SPAC LOG;STAT ON;:OUTP ON", response);
    if (!instrument.Sweeping())
        state.SkipWithError("the sweep did not start");
    const double step = state.range(0) / 1000.0;
    const int64_t before = timerSettings;
    for (auto _ : state) {
        now += step;
        instrument.Tick();
    }
    state.counters["settings"] = static_cast<double>(timerSettings - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SweepTick)->Arg(5)->Arg(10)->Arg(0);

}  // namespace

BENCHMARK_MAIN();
