/*
 * Turns a sweep's settings and elapsed time into a frequency, and a frequency into a whole sample
 * rate, keeping no state.
 */
#include "sweep.h"

#include "wave_table.h"

#include <cmath>

namespace scpi {

double SweepFrequency(const SweepSettings& sweep, double elapsed)
{
    // Seconds must not be zero. At 2.5 s of a 1 s sweep the fraction is 0.5: 100 to 1000 Hz gives
    // 550 linear, about 316.2 logarithmic.
    const double fraction = std::fmod(elapsed, sweep.seconds) / sweep.seconds;
    if (sweep.logarithmic)
        return sweep.start * std::pow(sweep.stop / sweep.start, fraction);
    return sweep.start + (sweep.stop - sweep.start) * fraction;
}

int32_t SweepRate(double hertz)
{
    return static_cast<int32_t>(std::lround(hertz * SAMPLES_PER_PERIOD));
}

}  // namespace scpi
