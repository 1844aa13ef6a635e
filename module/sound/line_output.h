// The analogue side of one output as the sound card gets it: the D/A code mapped onto a level,
// then a line output's coupling capacitor.
//
// Level: code 0..255 maps linearly around code 128: code 128 is 0.0, one code step is 1/256 of
// full scale, so the full swing is -0.5 .. +0.496 (-6 dBFS peak). Coupling: a first-order high-
// pass at CORNER_HZ (bilinear, corner exact), so a channel that holds a level decays to silence
// with a time constant of 1 / (2 pi CORNER_HZ), about 80 ms.
#pragma once

#include <cstdint>

namespace vmod {

// Output level of a D/A code, before the coupling.
constexpr double CodeLevel(double code) { return (code - 128.0) / 256.0; }
// Level change of a step between two codes.
constexpr double CodeStep(double codeChange) { return codeChange / 256.0; }

class CouplingFilter {
public:
    static constexpr double CORNER_HZ = 2.0;

    explicit CouplingFilter(int32_t rate, double cornerHz = CORNER_HZ);

    // Filters one sample.
    float Process(double x)
    {
        const double y = gain_ * (x - x1_) + pole_ * y1_;
        x1_ = x;
        y1_ = y;
        return float(y);
    }
    // Starts from rest as if x had always been the input (output 0).
    void Settle(double x)
    {
        x1_ = x;
        y1_ = 0.0;
    }

private:
    double gain_;
    double pole_;
    double x1_ = 0.0;
    double y1_ = 0.0;
};

}  // namespace vmod
