// Moves a stream's module time by a given number of ticks, one tick at a time, one slice of
// rendering after another: at most one tick a slice, the pace itself changed gradually, from
// rest to full over a ramp of slices and back to rest where the move ends. A pace that started
// or stopped at once would bend the tone's phase sharply, which is heard as lines beside it.
#pragma once

#include "module_core.h"

#include <cstdint>

namespace vmod {

class LagEasing {
public:
    explicit LagEasing(uint32_t rampSlices) : ramp_(double(rampSlices == 0 ? 1 : rampSlices)) {}

    // What is left to move by, replacing any earlier aim; the pace carries on from where it is.
    void Aim(Ticks ticks) { left_ = ticks; }
    // Comes to rest at once (the stream was set anew).
    void Stop()
    {
        left_ = 0;
        pace_ = 0.0;
        carry_ = 0.0;
    }
    // Whether a slice may still move: something left, or the pace not yet at rest.
    bool Moving() const { return left_ != 0 || pace_ != 0.0; }
    // The move for the next slice: -1, 0 or +1 tick.
    Ticks Step();

private:
    double ramp_;
    Ticks left_ = 0;
    double pace_ = 0.0;   // ticks a slice, -1..1
    double carry_ = 0.0;  // ticks moved by the pace but not yet stepped
};

}  // namespace vmod
