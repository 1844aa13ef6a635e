// Changing what a channel outputs. Calls into the module library, in this order:
//   kinds 1..4: ORTX_DASetCycle, ORTX_DAStop, ORTX_PortBWrite, ORTX_DASetParm, ORTX_DAStart;
//   other kinds at a positive frequency: ORTX_DASetCycle, ORTX_DAStop, ORTX_PortWrite8;
//   0 Hz (a negative frequency counts as 0), any kind: ORTX_DAStop, ORTX_PortWrite8.
// The sequence ends at the first failure of DASetCycle, PortBWrite or DASetParm, except that a
// stop request still stops; ORTX_PortWrite8 follows ORTX_DAStop only when the stop succeeded.
#pragma once

#include "ortx.h"
#include "sample_clock.h"
#include "wave_table.h"

#include <cstdint>

constexpr int32_t MAX_FREQUENCY_HZ = 10000;

// Puts waveform `kind` at *frequency hertz on channel (only its lowest bit counts), or switches
// the channel off to level 0. The timer gets the setting for the rate *frequency x
// SAMPLES_PER_PERIOD, or the one a count slower on the same clock when only that one shows
// exactly *frequency, so that a frequency shown and asked again keeps its setting.
// *frequency is replaced with the frequency to show: the achieved one when the timer was set,
// else the request lowered to MAX_FREQUENCY_HZ (0 when it was 0 or less).
// Returns 0 on success, else the first failing status among ORTX_DASetCycle, ORTX_PortBWrite,
// ORTX_DASetParm and (when switching off) ORTX_DAStop; ERR_BAD_RATE and no call if frequency
// is missing.
int32_t SetWaveOutput(DeviceHandle handle, int32_t channel, int32_t kind, int32_t* frequency);

// The frequency SetWaveOutput would hand back for a request whose timer setting succeeds: the
// achieved frequency for frequency hertz, clamped to 0..MAX_FREQUENCY_HZ first. No module call.
int32_t AchievedFrequency(int32_t frequency);
