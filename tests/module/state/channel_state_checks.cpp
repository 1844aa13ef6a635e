/*
 * Compares a channel snapshot field by field and gathers the mismatches into one assertion result,
 * so a single failure shows them all.
 */
#include "channel_state_checks.h"

#include "expected_calls.h"

#include <sstream>

namespace {

bool AlmostEqual(double a, double b)
{
    // DoubleLE also accepts a slightly larger left value, so passing both ways means equal within
    // gtest's few-ULP tolerance; NaN fails.
    return testing::DoubleLE("", "", a, b) && testing::DoubleLE("", "", b, a);
}

}  // namespace

testing::AssertionResult PlaysSineAt1kHzOnChannel0(const vmod::ChannelState& channel0)
{
    std::ostringstream wrong;
    auto expect = [&](bool same, const char* field, auto seen, auto wanted) {
        if (!same)
            wrong << "\n  " << field << ": " << seen << ", not " << wanted;
    };
    expect(channel0.running, "running", channel0.running, true);
    expect(channel0.clockSelect == 0, "clockSelect", channel0.clockSelect, 0);
    expect(channel0.count == 250, "count", channel0.count, 250);
    expect(AlmostEqual(channel0.sampleRateHz, 100000.0), "sampleRateHz", channel0.sampleRateHz, 100000.0);
    // Follows from the other fields: 100,000 samples/s over 100 samples at step 1 gives 1000 Hz.
    expect(AlmostEqual(channel0.outputFrequencyHz, 1000.0), "outputFrequencyHz", channel0.outputFrequencyHz, 1000.0);
    expect(channel0.address == 0xFFDF20u, "address", channel0.address, 0xFFDF20u);
    expect(channel0.length == 100, "length", channel0.length, 100);
    expect(channel0.step == 1, "step", channel0.step, 1);
    // Copied into Bytes so that == compares length and content; a mismatch prints fixed words
    // instead of the bytes.
    const Bytes buffer(channel0.buffer.begin(), channel0.buffer.end());
    expect(buffer == WaveBytes(Wave::Sine), "buffer", "other bytes", "the sine's period");
    if (wrong.str().empty())
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "channel 0 does not play the 1 kHz sine:" << wrong.str();
}
