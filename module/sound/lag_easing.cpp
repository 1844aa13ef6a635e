#include "lag_easing.h"

#include <algorithm>
#include <cmath>

namespace vmod {

Ticks LagEasing::Step()
{
    const double change = 1.0 / ramp_;
    const double way = double(int(left_ > 0) - int(left_ < 0));
    // What is left beyond what the pace has moved already, against what it still moves while
    // slowing down to rest.
    const double ahead = double(std::abs(left_)) - carry_ * way;
    const double toRest = pace_ * pace_ * ramp_ / 2.0;
    if (way != 0.0 && pace_ * way >= 0.0 && ahead > toRest)
        pace_ = std::clamp(pace_ + way * change, -1.0, 1.0);
    else
        pace_ = pace_ > 0.0 ? std::max(0.0, pace_ - change) : std::min(0.0, pace_ + change);
    carry_ += pace_;
    // Never past the aim: once there, the pace only comes to rest.
    Ticks step = 0;
    if (left_ != 0 && carry_ >= 1.0)
        step = 1;
    else if (left_ != 0 && carry_ <= -1.0)
        step = -1;
    carry_ -= double(step);
    left_ -= step;
    if (left_ == 0 && pace_ == 0.0)
        carry_ = 0.0;
    return step;
}

}  // namespace vmod
