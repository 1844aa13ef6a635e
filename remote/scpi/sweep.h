// A channel's frequency sweep: its settings, and the frequency it asks for at a moment of it.
// The sweep runs from start to stop over its time, again and again: at t seconds into a pass
// the frequency is f0 + (f1 - f0) t/T (linear) or f0 (f1/f0)^(t/T) (logarithmic).
#pragma once

#include <cstdint>

namespace scpi {

constexpr double MIN_SWEEP_SECONDS = 0.01;
constexpr double MAX_SWEEP_SECONDS = 3600.0;

struct SweepSettings {
    double start = 100.0;  // hertz
    double stop = 1000.0;  // hertz
    double seconds = 1.0;
    bool logarithmic = false;
    bool on = false;  // SWEep:STATe
};

// The frequency `elapsed` seconds after the sweep started (elapsed >= 0).
double SweepFrequency(const SweepSettings& sweep, double elapsed);

// The sample rate the timer is asked for at that frequency, in whole samples a second.
int32_t SweepRate(double hertz);

}  // namespace scpi
