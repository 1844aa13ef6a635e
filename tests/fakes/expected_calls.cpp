/*
 * Builds the module call sequences that tests compare with the recorded ones, along with the 100
 * sample bytes a wave upload carries. StartCalls and StopCalls assemble their lists through Call,
 * while Buffer and Mask turn a channel number into its address and its bit.
 */
#include "expected_calls.h"

#include <cmath>

Bytes WaveBytes(Wave wave)
{
    Bytes table;
    if (wave == Wave::Stop)
        return table;
    for (int i = 0; i < 100; ++i) {
        switch (wave) {
        case Wave::Square: table.push_back(i < 50 ? 0 : 255); break;
        case Wave::Sawtooth: table.push_back(uint8_t((25 + 255 * i / 100) % 256)); break;
        // The rising half includes sample 50, so the peak is 51 * 50 / 10 = 255.
        case Wave::Triangle: table.push_back(uint8_t(51 * (i <= 50 ? i : 100 - i) / 10)); break;
        case Wave::Sine: table.push_back(uint8_t(std::trunc(std::sin(i * 0.06283185307) * 127 + 128))); break;
        case Wave::Stop: break;
        }
    }
    return table;
}

ModuleCall Call(const char* name, std::vector<int64_t> args, Bytes data)
{
    return ModuleCall{name, std::move(args), std::move(data)};
}

namespace {
// Buffers are 100 bytes apart and run downward: channel 0 is at 0xFFDF20, channel 1 at 0xFFDEBC.
int64_t Buffer(int channel) { return 0xFFDF20 - 100 * channel; }
int64_t Mask(int channel) { return int64_t(1) << channel; }
}

std::vector<ModuleCall> StartCalls(int64_t handle, int channel, int countMinusOne, int select, Wave wave)
{
    return {
        Call("ORTX_DASetCycle", {handle, channel, countMinusOne, select}),
        Call("ORTX_DAStop", {handle, Mask(channel)}),
        Call("ORTX_PortBWrite", {handle, Buffer(channel), 100, 1, 0}, WaveBytes(wave)),
        Call("ORTX_DASetParm", {handle, channel, Buffer(channel), 100, 1}),
        Call("ORTX_DAStart", {handle, Mask(channel)}),
    };
}

std::vector<ModuleCall> StopCalls(int64_t handle, int channel, int countMinusOne, int select)
{
    std::vector<ModuleCall> calls;
    if (countMinusOne >= 0)
        calls.push_back(Call("ORTX_DASetCycle", {handle, channel, countMinusOne, select}));
    calls.push_back(Call("ORTX_DAStop", {handle, Mask(channel)}));
    calls.push_back(Call("ORTX_PortWrite8", {handle, 0xFFFF9C + channel, 0}));
    return calls;
}

std::vector<ModuleCall> First(std::vector<ModuleCall> calls, size_t count)
{
    // The count must not exceed the length, or resize would append empty calls.
    calls.resize(count);
    return calls;
}
