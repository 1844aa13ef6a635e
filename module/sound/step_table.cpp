#include "step_table.h"

#include <algorithm>
#include <cmath>

namespace vmod {

namespace {

constexpr double PI = 3.14159265358979323846;
// Kaiser window for about 85 dB of stopband over 2 * HALF_WIDTH samples; the transition band
// it gives, as a fraction of the rate.
constexpr double KAISER_BETA = 8.41;
constexpr double TRANSITION = 0.168;
constexpr int32_t GAIN_POINTS = 4096;  // grid of Gain over 0..rate
constexpr int32_t GAIN_SUBSTEPS = 16;  // integration points per sample for Gain

double BesselI0(double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 64 && term > 1e-17 * sum; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

}  // namespace

StepTable::StepTable(int32_t rate)
    : rate_(std::clamp(rate, SOUND_MIN_RATE, SOUND_MAX_RATE))
{
    const double fs = rate_;
    const double stopWanted = rate_ < 40000 ? fs / 2.0 : fs - 20000.0;
    cutoffHz_ = std::min(fs / 2.0, stopWanted - TRANSITION / 2.0 * fs);
    stopHz_ = cutoffHz_ + TRANSITION / 2.0 * fs;

    const double fc = cutoffHz_ / fs;  // cycles per output sample
    const double z = HALF_WIDTH;
    const double i0Beta = BesselI0(KAISER_BETA);
    auto kernel = [&](double u) {
        if (std::fabs(u) >= z)
            return 0.0;
        const double x = 2.0 * fc * u;
        const double sinc = x == 0.0 ? 1.0 : std::sin(PI * x) / (PI * x);
        const double r = u / z;
        return 2.0 * fc * sinc * BesselI0(KAISER_BETA * std::sqrt(1.0 - r * r)) / i0Beta;
    };

    // Running integral by Simpson's rule per table interval, scaled to end at exactly 1.
    const int32_t points = 2 * HALF_WIDTH * OVERSAMPLING + 1;
    const double h = 1.0 / OVERSAMPLING;
    std::vector<double> integral(size_t(points), 0.0);
    for (int32_t i = 1; i < points; ++i) {
        const double u0 = -z + (i - 1) * h;
        integral[size_t(i)] = integral[size_t(i - 1)] + h / 6.0 * (kernel(u0) + 4.0 * kernel(u0 + h / 2) + kernel(u0 + h));
    }
    const double total = integral.back();
    step_.resize(size_t(points) + 1);
    for (int32_t i = 0; i < points; ++i)
        step_[size_t(i)] = float(integral[size_t(i)] / total);
    step_[size_t(points) - 1] = 1.0f;
    step_[size_t(points)] = 1.0f;

    const int32_t taps = 2 * HALF_WIDTH;
    rows_.resize(size_t(OVERSAMPLING + 1) * size_t(taps));
    for (int32_t j = 0; j <= OVERSAMPLING; ++j)
        for (int32_t i = 0; i < taps; ++i)
            rows_[size_t(j * taps + i)] = step_[size_t(std::min(j + i * OVERSAMPLING, points - 1))];

    // Gain: the kernel's cosine transform, by the trapezoid rule (the kernel is smooth and
    // nearly zero at its ends), with the cosine by recurrence.
    const int32_t n = 2 * HALF_WIDTH * GAIN_SUBSTEPS;
    const double du = 1.0 / GAIN_SUBSTEPS;
    std::vector<double> k(size_t(n) + 1);
    for (int32_t i = 0; i <= n; ++i)
        k[size_t(i)] = kernel(-z + i * du) * du / total;
    gain_.resize(size_t(GAIN_POINTS) + 2);
    for (int32_t g = 0; g <= GAIN_POINTS; ++g) {
        const double w = 2.0 * PI * double(g) / GAIN_POINTS * du;  // per integration point
        // cos(w * (i - n/2)) for i = 0..n: symmetric, so sum the centre and twice one side.
        double sum = k[size_t(n / 2)];
        const double c1 = std::cos(w);
        double prev = 1.0, cur = c1;
        for (int32_t i = 1; i <= n / 2; ++i) {
            const double weight = i == n / 2 ? 0.5 : 1.0;
            sum += weight * cur * (k[size_t(n / 2 + i)] + k[size_t(n / 2 - i)]);
            const double next = 2.0 * c1 * cur - prev;
            prev = cur;
            cur = next;
        }
        gain_[size_t(g)] = sum;
    }
    gain_[size_t(GAIN_POINTS) + 1] = gain_[size_t(GAIN_POINTS)];
}

double StepTable::Step(double u) const
{
    const double z = HALF_WIDTH;
    if (u <= -z)
        return 0.0;
    if (u >= z)
        return 1.0;
    const double pos = (u + z) * OVERSAMPLING;
    const size_t i = size_t(pos);
    const double f = pos - double(i);
    return step_[i] + f * (double(step_[i + 1]) - step_[i]);
}

double StepTable::Gain(double hz) const
{
    const double pos = std::fabs(hz) / rate_ * GAIN_POINTS;
    if (!(pos < GAIN_POINTS))
        return 0.0;
    const size_t i = size_t(pos);
    const double f = pos - double(i);
    return gain_[i] + f * (gain_[i + 1] - gain_[i]);
}

void StepTable::AddStep(double phase, float d, float* out) const
{
    constexpr int32_t taps = 2 * HALF_WIDTH;
    const double pos = std::clamp(phase, 0.0, 1.0) * OVERSAMPLING;
    int32_t j = int32_t(pos);
    if (j >= OVERSAMPLING)
        j = OVERSAMPLING - 1;
    const float f = float(pos - j);
    const float* r0 = rows_.data() + size_t(j) * taps;
    const float* r1 = r0 + taps;
    const float a = d * (1.0f - f), b = d * f;
    for (int32_t i = 0; i < taps; ++i)
        out[i] += a * r0[i] + b * r1[i];
}

}  // namespace vmod
