// Facts of the generator module: its sample clock and where each channel's
// sample buffer and D/A data register sit in the module's 24-bit address space.
#pragma once

#include <cstdint>

constexpr int32_t REFERENCE_CLOCK_HZ = 25000000;  // sample timer input before the clock select
constexpr int32_t CLOCK_SELECT_COUNT = 4;         // select n divides the reference clock by 2^n
constexpr int32_t MAX_CYCLE_COUNT = 65536;        // timer count field holds count - 1 in 16 bits
constexpr int32_t CHANNEL_COUNT = 2;
constexpr uint32_t ADDRESS_MASK = 0xFFFFFF;  // 24-bit module addresses

constexpr uint32_t SAMPLE_BUFFER_CH0 = 0xFFDF20;  // channel n's buffer: SAMPLE_BUFFER_CH0 - 100 * n
constexpr uint32_t SAMPLE_BUFFER_SIZE = 100;
constexpr uint32_t DA_DATA_REGISTER_CH0 = 0xFFFF9C;  // channel n's output level: DA_DATA_REGISTER_CH0 + n

constexpr uint32_t SampleBufferAddress(int32_t channel) { return SAMPLE_BUFFER_CH0 - SAMPLE_BUFFER_SIZE * uint32_t(channel); }
constexpr uint32_t DaDataRegister(int32_t channel) { return DA_DATA_REGISTER_CH0 + uint32_t(channel); }
constexpr int32_t TimerClockHz(int32_t clockSelect) { return REFERENCE_CLOCK_HZ >> clockSelect; }
