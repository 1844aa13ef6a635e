// The generator module's emulation core: memory, two sample timers, two playback channels and
// two D/A data registers, driven by the nine library operations and queried for output levels.
//
// Time. The core never reads a clock. Every operation carries the time at which it happens, in
// ticks of the 25 MHz reference clock (1 tick = 40 ns) since any origin the host picks. Times
// must not decrease; an operation stamped earlier than the latest one is taken as happening at
// the latest one. The level of a channel at a time, and a render of a time window, are pure
// functions of the operations and their times: asking twice gives the same answer, and asking
// about the past gives what the output was then (within the kept history, see DiscardBefore).
// Times are bounded to -TIME_LIMIT..TIME_LIMIT (about 2,900 years either side of the origin), so
// that no sum of a time and a period can overflow: an operation or a query stamped outside is
// taken as stamped at the nearer bound, and a render whose window leaves the range is refused.
//
// Memory. Two ranges are modelled; every access must lie wholly inside one of them:
//   sample RAM  SAMPLE_RAM_BEGIN..SAMPLE_RAM_END-1 (0xFFDEBC..0xFFDF83): channel 1's buffer
//               followed by channel 0's, 100 bytes each, zero at power-up;
//   registers   0xFFFF9C, 0xFFFF9D: the D/A data registers of channels 0 and 1.
// A byte written to a D/A data register sets that channel's output level at once.
//
// Channels. Each has a sample timer (count 1..65,536 periods of 25 MHz / 2^select), playback
// parameters (table address and length in sample RAM, step 1) and a running flag. At power-up
// both are stopped at level 0 with neither timer nor parameters set. While a channel runs, each
// timer tick copies the next table byte into its D/A data register, wrapping after `length`
// bytes; the register is the output level. Each tick reads its byte from memory when it happens,
// so a write into a table being played is heard from the next tick on.
//   DAStart      plays from the table's first byte; the first tick comes one timer period after
//                the start. Starting a running channel restarts it the same way.
//   DAStop       freezes the output at its last level; the table position is forgotten.
//   DASetCycle   on a running channel: the next tick comes one new period after the call, and
//                playback continues where it was in the table.
//   DASetParm    on a running channel: the next tick (timer phase unchanged) plays the new
//                table's first byte.
//   PortWrite8   to a running channel's D/A register: the level holds until the next tick.
// At one time, ticks due at that time happen before the operation.
//
// Open and close. One handle is open at a time: Open gives a nonzero handle, or 0 while a handle
// is open (or when reserved is not 0); each open gives a different handle, so a stale one is
// refused. Close frees the handle; closing stops nothing and keeps memory. Initialize checks the
// handle and changes nothing. Every other operation needs the open handle.
//
// Refusals. An operation that returns nonzero changed nothing. Checks run in this order: handle,
// channel, then the other arguments (PortBWrite: width and flags, length, data, address range;
// DASetParm: length, step, address range; DAStart: mask, then every masked channel must have
// both a timer and parameters, else none starts). A mask of 0 is accepted and does nothing.
//
// Threads. Not thread-safe: the host serialises operations and queries (const queries may run
// concurrently with each other).
#pragma once

#include "module_channel_state.h"
#include "module_map.h"
#include "module_status.h"
#include "ortx.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>

namespace vmod {

// Time in ticks of the 25 MHz reference clock.
using Ticks = int64_t;

constexpr Ticks TICKS_PER_SECOND = REFERENCE_CLOCK_HZ;

// The range of times the core works with (see Time above): 2^61 ticks.
constexpr Ticks TIME_LIMIT = Ticks(1) << 61;

// Sample RAM as modelled: the two sample buffers, channel 1's first.
constexpr uint32_t SAMPLE_RAM_BEGIN = SampleBufferAddress(CHANNEL_COUNT - 1);     // 0xFFDEBC
constexpr uint32_t SAMPLE_RAM_END = SampleBufferAddress(0) + SAMPLE_BUFFER_SIZE;  // 0xFFDF84
constexpr uint32_t SAMPLE_RAM_SIZE = SAMPLE_RAM_END - SAMPLE_RAM_BEGIN;           // 200

// At most this many state changes per channel are remembered; older ones are dropped first
// (a query before the kept history answers as at its start).
constexpr size_t MAX_HISTORY = 4096;

// What a display shows of one channel at one time: the channel's settings, with the timer as
// reference ticks and where the playing table began.
struct ChannelView : ModuleChannelState {
    Ticks tickPeriod = 0;  // reference ticks between timer ticks: count << clockSelect
    // While running: a time at which the table's first byte begins to play; playback repeats
    // every length * tickPeriod ticks from it (until the next change of state).
    Ticks tableOrigin = 0;
};

// One stretch of a channel's output between two changes of state, as a renderer of the output's
// steps needs it. Within it the output is levelAtBegin from begin; while running, timer ticks
// fall at firstTick + k * tickPeriod (k = 0, 1, ...) before end, and tick k sets the level to
// table[(firstIndex + k) % length].
struct OutputStretch {
    Ticks begin = 0;  // the change that opened it; the lowest Ticks value for power-up
    Ticks end = 0;    // the next change; the highest Ticks value for the latest stretch
    uint8_t levelAtBegin = 0;
    bool running = false;
    Ticks firstTick = 0;     // running: the first tick, after begin
    Ticks tickPeriod = 0;    // running: reference ticks between timer ticks
    int32_t firstIndex = 0;  // running: the table index the first tick plays
    int32_t length = 0;      // running: table length, 1..SAMPLE_RAM_SIZE
    // Running: `length` bytes, valid until the core is next changed (or destroyed).
    const uint8_t* table = nullptr;
};

class ModuleCore {
public:
    ModuleCore();

    // The nine library operations, each at time `at`. Statuses are in module_status.h.
    DeviceHandle Open(Ticks at, int32_t reserved);
    Status Initialize(Ticks at, DeviceHandle h);
    Status Close(Ticks at, DeviceHandle h);
    Status DASetCycle(Ticks at, DeviceHandle h, int32_t channel, uint16_t countMinusOne, int32_t clockSelect);
    Status PortBWrite(Ticks at, DeviceHandle h, uint32_t address, const uint8_t* data, int32_t length,
                      int32_t width, int32_t flags);
    Status DASetParm(Ticks at, DeviceHandle h, int32_t channel, uint32_t address, int32_t length, int32_t step);
    Status DAStart(Ticks at, DeviceHandle h, uint8_t mask);
    Status DAStop(Ticks at, DeviceHandle h, uint8_t mask);
    Status PortWrite8(Ticks at, DeviceHandle h, uint32_t address, uint8_t value);

    // The open handle, or 0.
    DeviceHandle OpenHandle() const { return handle_; }
    // Time of the latest operation (accepted or refused); the lowest Ticks value before the first.
    Ticks LatestTime() const { return latest_; }
    // Rises with every change of state; a display can skip redrawing while it stays put.
    uint64_t Revision() const { return revision_; }

    // D/A output level of a channel (0 or 1; otherwise 0) at time t.
    uint8_t Level(int32_t channel, Ticks t) const;
    // State of a channel (0 or 1; otherwise a default view) as it was at time t.
    ChannelView View(int32_t channel, Ticks t) const;
    // Writes out[i] = Level(channel, start + i * samplePeriod) for i in 0..count-1, without a
    // division per sample. ERR_BAD_CHANNEL; ERR_BAD_LENGTH for a samplePeriod < 1 or a window
    // (start to its last sample) outside -TIME_LIMIT..TIME_LIMIT; ERR_NO_DATA (out missing while
    // count > 0); nothing is written then.
    Status Render(int32_t channel, Ticks start, Ticks samplePeriod, size_t count, uint8_t* out) const;

    // The stretch of a channel (0 or 1) in force at time t; false (and *out untouched) for another
    // channel or a missing out. Before the kept history (see HistoryBegin) it gives the earliest
    // kept stretch, as Level does.
    bool Stretch(int32_t channel, Ticks t, OutputStretch* out) const;
    // Earliest time from which a channel's kept history is exact: queries at or after it answer as
    // the operations made it, earlier ones as at it. The lowest Ticks value until history is dropped
    // (by DiscardBefore, or beyond MAX_HISTORY changes); 0 for another channel.
    Ticks HistoryBegin(int32_t channel) const;

    // Current contents of modelled memory (sample RAM or a D/A register); ERR_BAD_ADDRESS outside,
    // ERR_NO_DATA without a place for the value.
    Status ReadByte(uint32_t address, uint8_t* value) const;

    // Number of state changes remembered for a channel (0 or 1; otherwise 0), at most MAX_HISTORY.
    size_t HistoryLength(int32_t channel) const;

    // Forgets the state changes that no query at or after t needs. Queries before t may then
    // answer as at the earliest kept change.
    void DiscardBefore(Ticks t);

private:
    // One stretch of a channel's life during which nothing but its own ticks changed it.
    struct Segment {
        Ticks begin = 0;  // time of the change that opened the stretch
        // The channel right after that change: level is the output then; the rates follow the timer.
        ModuleChannelState state;
        // While running: the first tick after `begin` falls at nextTick and plays table[nextIndex].
        Ticks nextTick = 0;
        int32_t nextIndex = 0;
        std::array<uint8_t, SAMPLE_RAM_SIZE> table{};  // the table bytes during the stretch
    };
    struct Channel {
        std::deque<Segment> history;  // in time order, begins distinct, never empty
    };

    Ticks Stamp(Ticks at);
    bool HandleOk(DeviceHandle h) const;
    // The refusal for a start or stop with this handle and channel mask, or STATUS_OK.
    Status CheckMask(DeviceHandle h, uint8_t mask) const;
    // Opens a new segment on a channel at time t as a copy of the state then, for the caller to change.
    Segment& Branch(int32_t channel, Ticks t);
    void LoadTable(Segment& s) const;
    void WriteBytes(Ticks t, uint32_t address, const uint8_t* data, uint32_t length);
    static size_t SegmentIndex(const Channel& ch, Ticks t);
    static uint8_t LevelIn(const Segment& s, Ticks t);
    static void RenderSegment(const Segment& s, Ticks start, Ticks samplePeriod, size_t count, uint8_t* out);

    std::array<uint8_t, SAMPLE_RAM_SIZE> ram_{};
    std::array<Channel, CHANNEL_COUNT> channels_;
    DeviceHandle handle_ = 0;
    DeviceHandle lastHandle_ = 0;
    Ticks latest_ = std::numeric_limits<Ticks>::min();
    uint64_t revision_ = 0;
};

}  // namespace vmod
