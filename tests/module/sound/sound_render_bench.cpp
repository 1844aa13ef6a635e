// Cost of the sound path: one second of 48 kHz stereo from both channels, band-limited
// (SoundRenderer::Render, coupling included), against the core's plain sample-and-hold of the same
// two channels at the nearest whole-tick period (ModuleCore::Render, 520 ticks), timed in the same
// iterations. Counters: render_us and hold_us per second of sound, render/hold, and core_percent,
// the share of one core the band-limited rendering takes while playing in real time.
#include "sound_renderer.h"
#include "wave_table.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

using namespace vmod;

namespace {

constexpr int32_t RATE = 48000;

enum Scene : int64_t {
    SQUARE_7K,     // both channels, the panel's 7 kHz square (7,143 Hz)
    SINE_1K,       // both channels, 1 kHz sine
    SINE_10K,      // both channels, 10 kHz sine: 1,000,000 steps a second each
    SINE_53,       // both channels, a 53 Hz sine: rendered step by step
    CHANGES_SAME,  // channel 0 at 1 kHz, its table rewritten every ms with one of two tables
    CHANGES_NEW,   // the same, a different table every ms
};

uint16_t CountMinusOne(double hz) { return uint16_t(std::lround(double(TICKS_PER_SECOND) / (hz * 100)) - 1); }

struct Scenery {
    ModuleCore core;
    DeviceHandle h = 0;

    explicit Scenery(Scene scene)
    {
        h = core.Open(0, 0);
        SampleTable sine{}, square{}, ramp{};
        BuildWaveTable(WAVE_SINE, sine);
        BuildWaveTable(WAVE_SQUARE, square);
        BuildWaveTable(WAVE_SAWTOOTH, ramp);
        const SampleTable& table = scene == SQUARE_7K ? square : sine;
        const double hz = scene == SQUARE_7K ? 7142.857 : scene == SINE_10K ? 10000
                                                      : scene == SINE_53    ? 53
                                                                            : 1000;
        for (int32_t c = 0; c < 2; ++c) {
            core.DASetCycle(0, h, c, CountMinusOne(c == 1 && scene >= CHANGES_SAME ? 7142.857 : hz), 0);
            core.PortBWrite(0, h, SampleBufferAddress(c), (c == 1 && scene >= CHANGES_SAME ? square : table).data(), 100, 1, 0);
            core.DASetParm(0, h, c, SampleBufferAddress(c), 100, 1);
        }
        core.DAStart(0, h, 3);
        if (scene >= CHANGES_SAME) {
            for (int ms = 1; ms < 1000; ++ms) {
                SampleTable t = ms % 2 ? ramp : sine;
                if (scene == CHANGES_NEW)
                    t[size_t(ms % 100)] = uint8_t(ms);
                core.PortBWrite(Ticks(ms) * TICKS_PER_SECOND / 1000, h, SampleBufferAddress(0), t.data(), 100, 1, 0);
            }
        }
    }
};

void BM_SoundSecond(benchmark::State& state)
{
    const Scenery scenery(Scene(state.range(0)));
    SoundRenderer renderer(RATE);
    std::vector<float> out(2 * RATE);
    std::vector<uint8_t> hold(2 * RATE);
    using Clock = std::chrono::steady_clock;
    std::chrono::duration<double> renderTime{}, holdTime{};
    for (auto _ : state) {
        renderer.Anchor(0);
        const auto t0 = Clock::now();
        scenery.core.Render(0, 0, 520, RATE, hold.data());
        scenery.core.Render(1, 0, 520, RATE, hold.data() + RATE);
        benchmark::ClobberMemory();
        const auto t1 = Clock::now();
        renderer.Render(scenery.core, out.data(), RATE);
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        holdTime += t1 - t0;
        renderTime += t2 - t1;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::DoNotOptimize(hold.data());
    const double n = double(state.iterations());
    state.counters["render_us"] = renderTime.count() / n * 1e6;
    state.counters["hold_us"] = holdTime.count() / n * 1e6;
    state.counters["render/hold"] = renderTime.count() / holdTime.count();
    state.counters["core_percent"] = renderTime.count() / n * 100.0;
    state.counters["ns_per_frame"] = renderTime.count() / n / RATE * 1e9;
}
BENCHMARK(BM_SoundSecond)
    ->ArgName("scene")
    ->Arg(SQUARE_7K)
    ->Arg(SINE_1K)
    ->Arg(SINE_10K)
    ->Arg(SINE_53)
    ->Arg(CHANGES_SAME)
    ->Arg(CHANGES_NEW)
    ->Unit(benchmark::kMicrosecond);

// Making a renderer: its filter table and gain grid, once per rate.
void BM_MakeRenderer(benchmark::State& state)
{
    for (auto _ : state) {
        SoundRenderer renderer(int32_t(state.range(0)));
        benchmark::DoNotOptimize(renderer.Steps().Data());
    }
}
BENCHMARK(BM_MakeRenderer)->Arg(44100)->Arg(48000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
