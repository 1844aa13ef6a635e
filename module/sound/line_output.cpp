#include "line_output.h"

#include <cmath>

namespace vmod {

CouplingFilter::CouplingFilter(int32_t rate, double cornerHz)
{
    // Bilinear transform of s / (s + wc), prewarped so the corner falls exactly at cornerHz.
    const double k = std::tan(3.14159265358979323846 * cornerHz / double(rate));
    gain_ = 1.0 / (1.0 + k);
    pole_ = (1.0 - k) / (1.0 + k);
}

}  // namespace vmod
