#include "wave_table.h"

#include <cmath>

namespace {

// One unit in the last place above the doubles nearest to -2.55 and 5.1 in magnitude: with the
// nearest double for 5.1, triangle sample 50 would come out as 254 instead of 255.
constexpr double SAWTOOTH_STEP = -2.5500000000000003;
constexpr double TRIANGLE_STEP = 5.1000000000000005;
static_assert(SAWTOOTH_STEP == -0x1.4666666666667p+1, "sawtooth step must be 0xC004666666666667");
static_assert(TRIANGLE_STEP == 0x1.4666666666667p+2, "triangle step must be 0x4014666666666667");

constexpr double SINE_STEP = 0.06283185307;  // radians per sample, 2 pi / 100 to 10 digits
constexpr int HALF_PERIOD = SAMPLES_PER_PERIOD / 2;

// Truncates toward zero and keeps the low 8 bits.
uint8_t LowByte(double value)
{
    return static_cast<uint8_t>(static_cast<int32_t>(value) & 0xFF);
}

}

bool BuildWaveTable(int32_t kind, SampleTable& table)
{
    switch (kind) {
    case WAVE_SQUARE:
        for (int i = 0; i < SAMPLES_PER_PERIOD; ++i)
            table[i] = i < HALF_PERIOD ? 0 : 255;
        return true;
    case WAVE_SAWTOOTH:
        // Starts at 25 and wraps from 254 to 1 between samples 90 and 91.
        for (int i = 0; i < SAMPLES_PER_PERIOD; ++i)
            table[i] = static_cast<uint8_t>((25 - static_cast<int32_t>(i * SAWTOOTH_STEP)) & 0xFF);
        return true;
    case WAVE_TRIANGLE:
        for (int i = 0; i < SAMPLES_PER_PERIOD; ++i) {
            const int d = i < HALF_PERIOD ? i : SAMPLES_PER_PERIOD - i;
            table[i] = LowByte(d * TRIANGLE_STEP);
        }
        return true;
    case WAVE_SINE: {
        // The same every time, and its hundred sines cost microseconds: computed once.
        static const SampleTable sine = [] {
            SampleTable computed;
            for (int i = 0; i < SAMPLES_PER_PERIOD; ++i)
                computed[i] = LowByte(std::sin(i * SINE_STEP) * 127 + 128);
            return computed;
        }();
        table = sine;
        return true;
    }
    default:
        return false;
    }
}

SampleTable RotatedTable(const SampleTable& table, int32_t steps)
{
    const int32_t shift = ((steps % SAMPLES_PER_PERIOD) + SAMPLES_PER_PERIOD) % SAMPLES_PER_PERIOD;
    SampleTable rotated;
    for (int i = 0; i < SAMPLES_PER_PERIOD; ++i)
        rotated[static_cast<std::size_t>(i)] = table[static_cast<std::size_t>((i + shift) % SAMPLES_PER_PERIOD)];
    return rotated;
}
