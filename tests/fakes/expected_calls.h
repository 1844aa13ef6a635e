// The module calls a channel operation must make, built from the module's facts and the
// waveforms' defining formulas (not from the program's own code).
#pragma once

#include "module_call.h"

#include <cstdint>
#include <vector>

using Bytes = std::vector<uint8_t>;

enum class Wave { Stop,
                  Square,
                  Sawtooth,
                  Triangle,
                  Sine };

Bytes WaveBytes(Wave wave);  // the 100-sample period; empty for Stop

ModuleCall Call(const char* name, std::vector<int64_t> args, Bytes data = {});

// Timer set to countMinusOne / select, then the table played from the channel's buffer.
std::vector<ModuleCall> StartCalls(int64_t handle, int channel, int countMinusOne, int select, Wave wave);
// Timer set (unless countMinusOne < 0), then the channel stopped and its output set to level 0.
std::vector<ModuleCall> StopCalls(int64_t handle, int channel, int countMinusOne, int select);

constexpr int NO_CYCLE = -1;  // for StopCalls: the timer is not touched

// The first count calls of a sequence: where a sequence ends at a failing call.
std::vector<ModuleCall> First(std::vector<ModuleCall> calls, size_t count);
