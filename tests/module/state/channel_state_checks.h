// What the virtual module holds once a client has played on it, read through the state query.
#pragma once

#include "module_link_client.h"

#include <gtest/gtest.h>

// Channel 0 as a 1 kHz sine leaves it (the panel's 0 1 0 0 0 and 正弦波, or SetWaveOutput(h, 0,
// WAVE_SINE, 1000)): running, its timer at count 250 on the fastest clock (100,000 samples/s),
// playing 100 samples with step 1 from its own buffer at 0xFFDF20, which holds the sine's period.
// Names every field that differs.
testing::AssertionResult PlaysSineAt1kHzOnChannel0(const vmod::ChannelState& channel0);
