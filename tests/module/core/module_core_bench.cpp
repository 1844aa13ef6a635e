// Render throughput of the emulation core: both channels over one second of output at 1,000,000
// samples per second, against a plain memcpy of the same number of bytes timed in the same
// iterations (counter render/memcpy; the goal is 3 or less).
#include "module_core.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

using namespace vmod;

namespace {

constexpr size_t SAMPLES = 1000000;                          // one second at 1 MHz
constexpr Ticks SAMPLE_PERIOD = TICKS_PER_SECOND / 1000000;  // 25 ticks

std::vector<uint8_t> Sine()
{
    std::vector<uint8_t> t(SAMPLE_BUFFER_SIZE);
    for (size_t i = 0; i < t.size(); ++i)
        t[i] = uint8_t(std::lround(127.5 + 127.5 * std::sin(2 * 3.14159265358979 * double(i) / 100.0)));
    return t;
}

// A module playing on both channels from time 0: channel 0 at countMinusOne0/select0, channel 1
// at countMinusOne1/select1. With `changes`, channel 0's table is rewritten every millisecond.
struct Playing {
    ModuleCore core;
    DeviceHandle h = 0;

    Playing(uint16_t countMinusOne0, int32_t select0, uint16_t countMinusOne1, int32_t select1, bool changes)
    {
        h = core.Open(0, 0);
        const std::vector<uint8_t> sine = Sine();
        std::vector<uint8_t> ramp(SAMPLE_BUFFER_SIZE);
        for (size_t i = 0; i < ramp.size(); ++i)
            ramp[i] = uint8_t(i * 255 / 99);
        core.DASetCycle(0, h, 0, countMinusOne0, select0);
        core.DASetCycle(0, h, 1, countMinusOne1, select1);
        core.PortBWrite(0, h, SampleBufferAddress(0), sine.data(), 100, 1, 0);
        core.PortBWrite(0, h, SampleBufferAddress(1), ramp.data(), 100, 1, 0);
        core.DASetParm(0, h, 0, SampleBufferAddress(0), 100, 1);
        core.DASetParm(0, h, 1, SampleBufferAddress(1), 100, 1);
        core.DAStart(0, h, 3);
        if (changes) {
            for (int ms = 1; ms < 1000; ++ms) {
                const std::vector<uint8_t>& table = ms % 2 ? ramp : sine;
                core.PortBWrite(Ticks(ms) * TICKS_PER_SECOND / 1000, h, SampleBufferAddress(0), table.data(), 100, 1, 0);
            }
        }
    }

    void Render(uint8_t* out0, uint8_t* out1) const
    {
        core.Render(0, 0, SAMPLE_PERIOD, SAMPLES, out0);
        core.Render(1, 0, SAMPLE_PERIOD, SAMPLES, out1);
    }
};

void BM_RenderBothChannelsVsMemcpy(benchmark::State& state)
{
    const Playing module(uint16_t(state.range(0)), int32_t(state.range(1)), uint16_t(state.range(2)),
                         int32_t(state.range(3)), state.range(4) != 0);
    std::vector<uint8_t> out(2 * SAMPLES), src(2 * SAMPLES, 0x5A), dst(2 * SAMPLES);
    using Clock = std::chrono::steady_clock;
    std::chrono::duration<double> renderTime{}, copyTime{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        std::memcpy(dst.data(), src.data(), dst.size());
        benchmark::ClobberMemory();
        const auto t1 = Clock::now();
        module.Render(out.data(), out.data() + SAMPLES);
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        copyTime += t1 - t0;
        renderTime += t2 - t1;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::DoNotOptimize(dst.data());
    const double n = double(state.iterations());
    state.counters["render_us"] = renderTime.count() / n * 1e6;
    state.counters["memcpy_us"] = copyTime.count() / n * 1e6;
    state.counters["render/memcpy"] = renderTime.count() / copyTime.count();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}
// Args: channel 0 countMinusOne, select; channel 1 countMinusOne, select; table rewrites.
BENCHMARK(BM_RenderBothChannelsVsMemcpy)
    ->ArgNames({"cnt0", "sel0", "cnt1", "sel1", "changes"})
    ->Args({249, 0, 31, 0, 0})       // 1 kHz and 7,813 Hz, the panel's settings
    ->Args({24, 0, 2031, 0, 0})      // 10 kHz and 123 Hz
    ->Args({65535, 3, 62499, 2, 0})  // slowest timer and 1 Hz
    ->Args({249, 0, 31, 0, 1})       // as the first, channel 0's table rewritten every millisecond
    ->Unit(benchmark::kMicrosecond);

void BM_Memcpy(benchmark::State& state)
{
    std::vector<uint8_t> src(2 * SAMPLES, 0x5A), dst(2 * SAMPLES);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), dst.size());
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(dst.data());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(dst.size()));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMicrosecond);

void BM_LevelAt(benchmark::State& state)
{
    const Playing module(249, 0, 31, 0, true);
    Ticks t = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(module.core.Level(0, t));
        t = (t + 7919) % TICKS_PER_SECOND;
    }
}
BENCHMARK(BM_LevelAt);

}  // namespace

BENCHMARK_MAIN();
