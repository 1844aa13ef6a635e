// Shared by the sound path's tests: a core playing the panel's waveforms, and a spectrum.
#pragma once

#include "module_core.h"
#include "sound_renderer.h"
#include "wave_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

namespace soundtest {

using namespace vmod;

constexpr double PI = 3.14159265358979323846;

// Timer setting for a table of 100 samples at `hz`, chosen as the panel does: the fastest clock
// whose count fits, count rounded down.
struct Cycle {
    uint16_t countMinusOne;
    int32_t select;
};
inline Cycle CycleFor(double hz)
{
    const double rate = hz * SAMPLE_BUFFER_SIZE;
    for (int32_t select = 0; select < CLOCK_SELECT_COUNT; ++select) {
        const int64_t count = int64_t(double(TimerClockHz(select)) / rate);
        if (count <= MAX_CYCLE_COUNT)
            return {uint16_t(std::max<int64_t>(count, 1) - 1), select};
    }
    return {uint16_t(MAX_CYCLE_COUNT - 1), CLOCK_SELECT_COUNT - 1};
}

// A core with the module open.
struct Module {
    ModuleCore core;
    DeviceHandle h = 0;

    Module() { h = core.Open(0, 0); }

    // Plays waveform `kind` (wave_table.h) at about hz on a channel from time `at`, the calls the panel makes.
    void Play(int32_t channel, int32_t kind, double hz, Ticks at = 0)
    {
        SampleTable table{};
        ASSERT_TRUE(BuildWaveTable(kind, table));
        PlayTable(channel, table.data(), int32_t(table.size()), CycleFor(hz), at);
    }
    void PlayTable(int32_t channel, const uint8_t* table, int32_t length, Cycle cycle, Ticks at)
    {
        ASSERT_EQ(core.DASetCycle(at, h, channel, cycle.countMinusOne, cycle.select), STATUS_OK);
        ASSERT_EQ(core.DAStop(at, h, uint8_t(1u << channel)), STATUS_OK);
        ASSERT_EQ(core.PortBWrite(at, h, SampleBufferAddress(channel), table, length, 1, 0), STATUS_OK);
        ASSERT_EQ(core.DASetParm(at, h, channel, SampleBufferAddress(channel), length, 1), STATUS_OK);
        ASSERT_EQ(core.DAStart(at, h, uint8_t(1u << channel)), STATUS_OK);
    }
    double Achieved(int32_t channel, Ticks at) const { return core.View(channel, at).outputFrequencyHz; }
};

// Renders `frames` stereo frames from the renderer's current place.
inline std::vector<float> RenderFrames(SoundRenderer& r, const ModuleCore& core, size_t frames)
{
    std::vector<float> out(2 * frames);
    r.Render(core, out.data(), frames);
    return out;
}

// One channel of interleaved stereo.
inline std::vector<double> ChannelOf(const std::vector<float>& stereo, int32_t channel)
{
    std::vector<double> x(stereo.size() / 2);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = stereo[2 * i + size_t(channel)];
    return x;
}

inline void Fft(std::vector<std::complex<double>>& a)
{
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        for (size_t i = 0; i < n; i += len) {
            for (size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> w = std::polar(1.0, -2.0 * PI * double(k) / double(len));
                const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

// Amplitude spectrum of x (length a power of two) under a 4-term Blackman-Harris window
// (sidelobes below -92 dB, main lobe 4 bins either side), scaled so a sine of amplitude A reads A.
inline std::vector<double> Spectrum(const std::vector<double>& x)
{
    const size_t n = x.size();
    std::vector<std::complex<double>> a(n);
    double sum = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double p = 2.0 * PI * double(i) / double(n);
        const double w = 0.35875 - 0.48829 * std::cos(p) + 0.14128 * std::cos(2 * p) - 0.01168 * std::cos(3 * p);
        a[i] = x[i] * w;
        sum += w;
    }
    Fft(a);
    std::vector<double> mag(n / 2);
    for (size_t i = 0; i < n / 2; ++i)
        mag[i] = 2.0 * std::abs(a[i]) / sum;
    return mag;
}

// Largest line below the band limit that is not within guardBins (the window's main lobe by
// default) of a harmonic of f0 or of 0 Hz, in dB relative to the fundamental.
inline double WorstNonHarmonicDb(const std::vector<double>& x, int32_t rate, double f0, double limitHz, double guardBins = 6.0)
{
    const std::vector<double> mag = Spectrum(x);
    const double bin = double(rate) / double(x.size());
    const auto near = [&](size_t k, double hz) { return std::fabs(double(k) - hz / bin) <= guardBins; };
    double fundamental = 0.0;
    for (size_t k = 0; k < mag.size(); ++k)
        if (near(k, f0))
            fundamental = std::max(fundamental, mag[k]);
    double worst = 0.0;
    for (size_t k = 0; k < mag.size() && double(k) * bin < limitHz; ++k) {
        const double harmonic = std::round(double(k) * bin / f0);
        if (near(k, 0.0) || (harmonic >= 1 && near(k, harmonic * f0)))
            continue;
        worst = std::max(worst, mag[k]);
    }
    return 20.0 * std::log10(std::max(worst, 1e-30) / fundamental);
}

}  // namespace soundtest
