// Cost of the engine's own work: building each table, and a whole channel operation against a
// module library that does nothing.
#include "channel_output.h"

#include <benchmark/benchmark.h>

extern "C" {
// Times the filling of a sample table and a whole SetWaveOutput call. The module functions are
// stubs that return at once, so no device is needed, and their status 0 lets the channel operation
// run its full sequence instead of ending at a failure.
DeviceHandle ORTX_API ORTX_Open(int32_t) { return 1; }
int32_t ORTX_API ORTX_Initialize(DeviceHandle) { return 0; }
int32_t ORTX_API ORTX_Close(DeviceHandle) { return 0; }
int32_t ORTX_API ORTX_DASetCycle(DeviceHandle, int32_t, uint16_t, int32_t) { return 0; }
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

void BM_BuildWaveTable(benchmark::State& state)
{
    const int32_t kind = static_cast<int32_t>(state.range(0));
    SampleTable table;
    for (auto _ : state) {
        benchmark::DoNotOptimize(BuildWaveTable(kind, table));
        // Makes the writes to the reused table count as needed in each pass.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BuildWaveTable)->DenseRange(WAVE_SQUARE, WAVE_SINE)->ArgName("kind");

void BM_SetWaveOutput(benchmark::State& state)
{
    const int32_t kind = static_cast<int32_t>(state.range(0));
    const int32_t requested = static_cast<int32_t>(state.range(1));
    for (auto _ : state) {
        // Set afresh in each pass because SetWaveOutput overwrites it: 7777 comes back as 7813,
        // which later passes would then request.
        int32_t frequency = requested;
        benchmark::DoNotOptimize(SetWaveOutput(1, 0, kind, &frequency));
        benchmark::DoNotOptimize(frequency);
    }
}
// Five kinds times three frequencies give 15 runs.
BENCHMARK(BM_SetWaveOutput)
    ->ArgNames({"kind", "hz"})
    ->ArgsProduct({{WAVE_STOP, WAVE_SQUARE, WAVE_SAWTOOTH, WAVE_TRIANGLE, WAVE_SINE}, {1, 1000, 7777}});

}

BENCHMARK_MAIN();
