// What the window's scopes show of a channel: a triggered trace of its output over a few periods
// of its table, taken from the host at the current time.
#pragma once

#include "module_host.h"

#include <cstdint>
#include <vector>

namespace vmod {

// A scope trace shows this many periods of its channel's table.
constexpr int32_t SCOPE_PERIODS = 3;

// What the window draws of one channel.
struct ChannelPicture {
    ChannelView view;
    Ticks windowTicks = 0;       // time shown across the trace
    std::vector<uint8_t> trace;  // levels, oldest first, one per column
};

// The current state and scope trace of a channel, columns wide (no trace below 2 columns). A
// running channel's trace starts at the newest rising crossing of its mid level that leaves a
// whole trace behind it, and a steady signal gives the same trace whenever it is taken.
ChannelPicture TakePicture(ModuleHost& host, int32_t channel, int columns);

}  // namespace vmod
