// The band-limited step of the sound path: the response of a reconstruction filter (a Kaiser-
// windowed sinc, linear phase) to a unit step, tabulated in output samples and shared read-only.
//
// The filter is made for one output rate. Its transition band is 0.168 of the rate wide; it is
// down >= 80 dB from StopHz(): half the rate below 40 kHz, else rate - 20 kHz, and its cutoff
// (-6 dB) is no higher than half the rate. So whatever the sampling folds back lands above 20 kHz
// (or above half the rate). It is flat within 0.5 dB up to 21.8 kHz at 48 kHz, 18.4 kHz at
// 44.1 kHz, 43.7 kHz at 96 kHz, 2.97 kHz at 8 kHz; its stopband is 84.5 dB down or more.
// The step response rises from 0 at -HALF_WIDTH samples to 1 at +HALF_WIDTH; between table
// points it is interpolated linearly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vmod {

// The output rates the sound path renders at, in frames per second.
constexpr int32_t SOUND_MIN_RATE = 8000;
constexpr int32_t SOUND_MAX_RATE = 192000;

class StepTable {
public:
    // Kernel half-width in output samples (zero crossings on each side).
    static constexpr int32_t HALF_WIDTH = 16;
    // Table points per output sample.
    static constexpr int32_t OVERSAMPLING = 256;

    explicit StepTable(int32_t rate);

    int32_t Rate() const { return rate_; }
    double CutoffHz() const { return cutoffHz_; }  // -6 dB
    double StopHz() const { return stopHz_; }

    // Step response at u output samples after the step: 0 for u <= -HALF_WIDTH, 1 for u >= HALF_WIDTH.
    double Step(double u) const;
    // The filter's gain at f Hz (real: the kernel is even), from a table made once.
    double Gain(double hz) const;

    // The raw table: Points() entries, entry i at u = -HALF_WIDTH + i / OVERSAMPLING, and one
    // guard entry past the end (equal to 1).
    size_t Points() const { return step_.size() - 1; }
    const float* Data() const { return step_.data(); }

    // Adds d * Step(phase - HALF_WIDTH + i) to out[i] for i in 0..2*HALF_WIDTH-1, phase in [0, 1].
    void AddStep(double phase, float d, float* out) const;

private:
    int32_t rate_;
    double cutoffHz_;
    double stopHz_;
    std::vector<float> step_;   // step response, see Data
    std::vector<float> rows_;   // the same by phase: row j holds Step(j/O - HALF_WIDTH + i), i < 2*HALF_WIDTH
    std::vector<double> gain_;  // Gain on a grid of GAIN_POINTS over 0..rate
};

}  // namespace vmod
