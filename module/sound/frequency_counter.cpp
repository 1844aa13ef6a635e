#include "frequency_counter.h"

#include <algorithm>
#include <cmath>

namespace vmod {

namespace {

// Where in [0, 1] the cubic through (-1, y0), (0, y1), (1, y2), (2, y3) crosses zero, given
// y1 < 0 <= y2: Newton's method from the straight line's crossing, kept inside the interval.
double CrossingBetween(double y0, double y1, double y2, double y3)
{
    // Lagrange cubic in Newton-friendly form: p(x) = y1 + a x + b x^2 + c x^3.
    const double a = -y0 / 3.0 - y1 / 2.0 + y2 - y3 / 6.0;
    const double b = y0 / 2.0 - y1 + y2 / 2.0;
    const double c = -y0 / 6.0 + y1 / 2.0 - y2 / 2.0 + y3 / 6.0;
    double x = y1 / (y1 - y2);
    for (int i = 0; i < 4; ++i) {
        const double p = y1 + x * (a + x * (b + x * c));
        const double dp = a + x * (2.0 * b + x * 3.0 * c);
        if (dp <= 0.0)
            break;
        x = std::clamp(x - p / dp, 0.0, 1.0);
    }
    return x;
}

}  // namespace

FrequencyCounter::FrequencyCounter(int32_t rate)
    : rate_(rate > 0 ? rate : 1), peakDecay_(std::exp(-1.0 / double(rate_)))
{
}

void FrequencyCounter::Reset()
{
    *this = FrequencyCounter(rate_);
}

void FrequencyCounter::Push(const float* samples, size_t count, size_t stride)
{
    const double noneAfter = NONE_AFTER_SECONDS * rate_;
    for (size_t k = 0; k < count; ++k) {
        const double x = samples[k * stride];
        peak_ = std::max(std::fabs(x), peak_ * peakDecay_);
        const double hysteresis = std::max(SILENCE, 0.1 * peak_);
        // A rising zero crossing between the two middle samples of the last four counts once the
        // signal then rises above the hysteresis before it falls below it again.
        if (armed_ && prev_[1] < 0.0 && prev_[2] >= 0.0)
            candidate_ = double(sample_) - 2.0 + CrossingBetween(prev_[0], prev_[1], prev_[2], x);
        if (candidate_ && x > hysteresis) {
            Crossing(*candidate_);
            candidate_.reset();
            armed_ = false;
        }
        if (x < -hysteresis) {
            armed_ = true;
            candidate_.reset();
        }
        prev_[0] = prev_[1];
        prev_[1] = prev_[2];
        prev_[2] = x;
        ++sample_;
        if (lastCrossing_ && double(sample_) - *lastCrossing_ > noneAfter) {
            lastCrossing_.reset();
            firstCrossing_.reset();
            reading_.reset();
            gateCount_ = 0;
        }
    }
}

void FrequencyCounter::Crossing(double at)
{
    lastCrossing_ = at;
    if (!firstCrossing_)
        firstCrossing_ = at;
    if (at - *firstCrossing_ < SETTLE_SECONDS * rate_)
        return;
    if (gateCount_ == 0) {
        gateFirst_ = at;
        gateCount_ = 1;
        sumT_ = sumIT_ = 0.0;
        return;
    }
    const double t = at - gateFirst_;
    sumT_ += t;
    sumIT_ += double(gateCount_) * t;
    ++gateCount_;
    if (gateCount_ >= 3 && t >= MIN_GATE_SECONDS * rate_)
        CloseGate();
}

void FrequencyCounter::CloseGate()
{
    // Least-squares slope of crossing time against crossing number i = 0..n-1, in samples per period.
    const double n = double(gateCount_);
    const double sumI = n * (n - 1.0) / 2.0;
    const double sumII = (n - 1.0) * n * (2.0 * n - 1.0) / 6.0;
    const double period = (n * sumIT_ - sumI * sumT_) / (n * sumII - sumI * sumI);
    if (period > 0.0)
        reading_ = double(rate_) / period;
    // The closing crossing opens the next gate.
    const double last = *lastCrossing_;
    gateFirst_ = last;
    gateCount_ = 1;
    sumT_ = sumIT_ = 0.0;
}

std::optional<double> FrequencyCounter::Reading() const
{
    return reading_;
}

}  // namespace vmod
