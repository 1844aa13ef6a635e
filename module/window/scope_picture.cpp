#include "scope_picture.h"

#include <algorithm>

namespace vmod {

namespace {

constexpr Ticks SCOPE_IDLE_WINDOW = TICKS_PER_SECOND * 3 / 1000;  // a channel with no timer: 3 ms

// The newest rising crossing of the trace's mid level at or before last, or last when it has none.
size_t Trigger(const std::vector<uint8_t>& samples, size_t last)
{
    auto [low, high] = std::minmax_element(samples.begin(), samples.end());
    if (*low == *high)
        return last;
    const int mid = (int(*low) + int(*high) + 1) / 2;
    for (size_t i = last; i >= 1; --i)
        if (samples[i - 1] < mid && samples[i] >= mid)
            return i;
    return last;
}

}

ChannelPicture TakePicture(ModuleHost& host, int32_t channel, int columns)
{
    ChannelPicture picture;
    if (columns < 2)
        return picture;
    std::vector<uint8_t> samples;
    Ticks samplePeriod = 1;
    host.Inspect([&](const ModuleCore& core, Ticks now) {
        picture.view = core.View(channel, now);
        const ChannelView& v = picture.view;
        const int32_t tableLength = v.parmSet && v.length > 0 ? v.length : int32_t(SAMPLE_BUFFER_SIZE);
        const Ticks window = v.timerSet ? v.tickPeriod * tableLength * SCOPE_PERIODS : SCOPE_IDLE_WINDOW;
        samplePeriod = std::max<Ticks>(1, (window + columns - 1) / columns);
        // One period more than is shown, to find a trigger point in.
        samples.resize(size_t(columns) + size_t(columns) / SCOPE_PERIODS + 1);
        Ticks start = now - samplePeriod * Ticks(samples.size() - 1);
        if (v.running) {
            // Sampled at the same points of the signal's cycle every time, a steady signal gives
            // the same samples whenever they are taken, and so the same trace: it stands still
            // and need not be drawn again.
            const Ticks cycle = v.tickPeriod * v.length;
            const Ticks behind = start - v.tableOrigin;
            start = v.tableOrigin + (behind / cycle - (behind % cycle < 0 ? 1 : 0)) * cycle;
        }
        core.Render(channel, start, samplePeriod, samples.size(), samples.data());
    });
    const size_t last = samples.size() - size_t(columns);
    const size_t first = picture.view.running ? Trigger(samples, last) : last;
    picture.trace.assign(samples.begin() + std::ptrdiff_t(first), samples.begin() + std::ptrdiff_t(first) + columns);
    picture.windowTicks = samplePeriod * columns;
    return picture;
}

}  // namespace vmod
