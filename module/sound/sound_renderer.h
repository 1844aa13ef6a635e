// Renders the module's two D/A outputs as one stereo stream of float frames at an output rate:
// channel 0 left, channel 1 right, each as a real converter with a reconstruction filter gives
// it (band-limited to the rate, see step_table.h), then level and coupling (line_output.h).
//
// Frames. Frame k of the stream is the output at module time origin + k * TICKS_PER_SECOND / rate,
// kept exact (whole ticks and a remainder in 1/rate of a tick). Each Render continues where the
// previous one ended; Anchor sets the origin again (the coupling filter keeps its state).
//
// What the host must give. Render reads the core's history from Lookahead() before the first
// frame to Lookahead() after the last (Lookahead() is HALF_WIDTH frames, 0.33 ms at 48 kHz), so:
//   - render a frame only once the core's time has passed it by Lookahead() (FramesReady(now));
//   - keep the history back to EarliestNeeded() (ModuleHost discards only what is 30 s old), and
//     render often enough that no channel makes more than MAX_HISTORY (4,096) changes between
//     EarliestNeeded() and the core's latest time. Should history be missing anyway, Render says
//     so and renders the window as the core answers it (as at its earliest kept change).
// Render only reads the core: the host calls it under the lock that serialises the core's
// operations (ModuleHost::Inspect). Steady play costs some 15-60 ns per stereo frame; the frames
// within HALF_WIDTH of a change of state cost up to a few hundred ns each (a 1 MHz staircase).
// Render in blocks of a few milliseconds; make the renderer (its filter table, about 4 ms)
// outside the lock.
//
// Cost. A steady channel is rendered from a band-limited period of its staircase (its Fourier
// series: the table's DFT times the hold's sinc times the filter's gain), computed once per change
// of state and kept for the next changes; it costs the same at any frequency. Near a change of
// state, and for slow staircases (few steps per output sample), each step of the staircase adds
// one band-limited step. Both give the same signal.
#pragma once

#include "module_core.h"
#include "step_table.h"
#include "line_output.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vmod {

constexpr int32_t SOUND_CHANNELS = CHANNEL_COUNT;  // channel 0 left, channel 1 right

struct SoundRenderReport {
    // Part of the window lay before a channel's kept history (see ModuleCore::HistoryBegin).
    bool historyMissing = false;
};

class SoundRenderer {
public:
    // rate must be in SOUND_MIN_RATE..SOUND_MAX_RATE (RateOk); another rate is taken as the nearer bound.
    explicit SoundRenderer(int32_t rate, Ticks origin = 0);
    ~SoundRenderer();
    SoundRenderer(const SoundRenderer&) = delete;
    SoundRenderer& operator=(const SoundRenderer&) = delete;

    static bool RateOk(int32_t rate) { return rate >= SOUND_MIN_RATE && rate <= SOUND_MAX_RATE; }

    int32_t Rate() const;
    // Frame 0 of the stream from now on is at module time origin (brought into -TIME_LIMIT..TIME_LIMIT);
    // frames rendered so far count from 0 again.
    void Anchor(Ticks origin);
    // Module time of the next frame to render, rounded down to a whole tick; and its exact frame number.
    Ticks NextFrameTime() const;
    uint64_t FramesRendered() const;
    // How long after a frame's time the core's state must be known before the frame is rendered.
    Ticks Lookahead() const;
    // How many frames can be rendered now that the core's time is `now` (at most a minute of them).
    uint64_t FramesReady(Ticks now) const;
    // The earliest time the next Render reads from the core's history.
    Ticks EarliestNeeded() const;

    // Renders `frames` interleaved stereo frames into out[0 .. 2*frames-1] and moves on by as many.
    SoundRenderReport Render(const ModuleCore& core, float* out, size_t frames);

    // The filter shared by both channels.
    const StepTable& Steps() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace vmod
