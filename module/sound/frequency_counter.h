// A reciprocal frequency counter on one channel of the rendered stream.
//
// It times rising zero crossings, each placed between samples by interpolation (a cubic through
// four samples). A crossing counts once the signal went below -h before it and rises above +h
// after it, h a tenth of the recent peak (at least SILENCE). A gate closes at the first crossing
// at least MIN_GATE_SECONDS after the gate's first, with at least two whole periods in it, and
// that crossing opens the next gate. The frequency is the number of whole periods over their
// time, found as the slope of a straight line through all crossing times of the gate (so the
// error of one crossing's place counts little). Resolution 0.01 Hz from 1 Hz to 10 kHz.
//
// Low frequencies take longer: timing starts SETTLE_SECONDS after the first crossing (a channel
// just started carries the coupling's settling offset), so the first reading comes after about
// 1.5 s plus a period at 10 Hz and up, 2.5 s plus a period at 1 Hz (two periods in the gate),
// 4.7 s plus a period at the slowest 0.48 Hz.
//
// "None": until the first gate closes, and once no crossing came for NONE_AFTER_SECONDS (a
// stopped or silent channel: the coupling takes a held level to silence).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace vmod {

class FrequencyCounter {
public:
    static constexpr double MIN_GATE_SECONDS = 1.0;
    static constexpr double NONE_AFTER_SECONDS = 2.5;
    static constexpr double SILENCE = 5e-4;  // peak level, full scale 1.0
    // Crossings this soon after the first one following "none" are not timed: a channel that has
    // just started still carries the coupling's settling offset, which shifts its crossings.
    static constexpr double SETTLE_SECONDS = 0.5;

    explicit FrequencyCounter(int32_t rate);

    // Takes count samples, samples[0], samples[stride], ... (stride 2: one channel of interleaved stereo).
    void Push(const float* samples, size_t count, size_t stride = 1);
    // The latest gate's frequency in hertz, or none.
    std::optional<double> Reading() const;
    // Forgets everything, as after construction.
    void Reset();

private:
    void Crossing(double at);
    void CloseGate();

    int32_t rate_;
    uint64_t sample_ = 0;              // samples taken
    double prev_[3] = {0, 0, 0};       // the last three samples, newest last
    bool armed_ = false;               // was below -hysteresis since the last crossing
    std::optional<double> candidate_;  // a zero crossing awaiting the rise above +hysteresis
    double peak_ = 0.0;                // decaying peak of |x|
    double peakDecay_ = 1.0;
    std::optional<double> lastCrossing_;
    std::optional<double> firstCrossing_;  // the first since "none"
    // Current gate: crossings at first + t_i, i = 0..n-1.
    double gateFirst_ = 0.0;
    uint64_t gateCount_ = 0;
    double sumT_ = 0.0;
    double sumIT_ = 0.0;
    std::optional<double> reading_;
};

}  // namespace vmod
