/*
 * Models the module's D/A channels as a recorded history, so that the output at a past time can be
 * computed on demand without a running clock. A channel has a list of segments, and a change of
 * its state at a new time appends one through Branch. Calls that take a time pass it through Stamp
 * first, which keeps segments in time order, and then check their arguments before changing
 * anything. Level, View, Stretch and Render find the segment for a time and work out the level
 * from its tick times and its own copy of the playback table.
 */
#include "module_core.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace vmod {

namespace {

constexpr uint32_t REGISTERS_BEGIN = DaDataRegister(0);
constexpr uint32_t REGISTERS_END = DaDataRegister(CHANNEL_COUNT - 1) + 1;
// One bit per channel: with two channels the value is 3, and a mask of 4 is refused by CheckMask.
constexpr uint8_t CHANNEL_BITS = (1u << CHANNEL_COUNT) - 1;

// Whether [address, address + length) lies wholly inside [begin, end); no wrap-around.
bool Inside(uint32_t address, uint64_t length, uint32_t begin, uint32_t end)
{
    // The sum is formed in 64 bits. In 32 bits, 0xFFFFFFF0 plus 0x20 would wrap to 0x10 and seem
    // to fit.
    return address >= begin && uint64_t(address) + length <= end;
}

bool ChannelOk(int32_t channel) { return channel >= 0 && channel < CHANNEL_COUNT; }

// A time brought into -TIME_LIMIT..TIME_LIMIT.
Ticks Bounded(Ticks t) { return std::clamp(t, -TIME_LIMIT, TIME_LIMIT); }

}  // namespace

ModuleCore::ModuleCore()
{
    for (Channel& ch : channels_) {
        Segment s;
        // The first segment reaches back to the earliest possible time, so a history starts
        // non-empty and covers every time. Later code calls back() and front() without a check.
        s.begin = std::numeric_limits<Ticks>::min();
        ch.history.push_back(s);
    }
}

Ticks ModuleCore::Stamp(Ticks at)
{
    // Time never runs backwards: a call at 300 after one at 500 is treated as made at 500. Refused
    // calls move the time forward too.
    latest_ = std::max(latest_, Bounded(at));
    return latest_;
}

bool ModuleCore::HandleOk(DeviceHandle h) const { return h != 0 && h == handle_; }

Status ModuleCore::CheckMask(DeviceHandle h, uint8_t mask) const
{
    if (!HandleOk(h))
        return ERR_NOT_OPEN;
    return (mask & ~CHANNEL_BITS) != 0 ? ERR_BAD_MASK : STATUS_OK;
}

DeviceHandle ModuleCore::Open(Ticks at, int32_t reserved)
{
    Stamp(at);
    if (reserved != 0 || handle_ != 0)
        return 0;
    // Zero means no handle, so it is skipped when the counter wraps.
    if (++lastHandle_ == 0)
        ++lastHandle_;
    handle_ = lastHandle_;
    ++revision_;
    return handle_;
}

Status ModuleCore::Initialize(Ticks at, DeviceHandle h)
{
    Stamp(at);
    return HandleOk(h) ? STATUS_OK : ERR_NOT_OPEN;
}

Status ModuleCore::Close(Ticks at, DeviceHandle h)
{
    Stamp(at);
    if (!HandleOk(h))
        return ERR_NOT_OPEN;
    handle_ = 0;
    ++revision_;
    return STATUS_OK;
}

Status ModuleCore::DASetCycle(Ticks at, DeviceHandle h, int32_t channel, uint16_t countMinusOne, int32_t clockSelect)
{
    const Ticks t = Stamp(at);
    if (!HandleOk(h))
        return ERR_NOT_OPEN;
    if (!ChannelOk(channel))
        return ERR_BAD_CHANNEL;
    if (clockSelect < 0 || clockSelect >= CLOCK_SELECT_COUNT)
        return ERR_BAD_CLOCK_SELECT;

    // Branch works out the level and tick position at t under the old period, so it must come
    // before the new count is stored.
    Segment& s = Branch(channel, t);
    s.state.timerSet = true;
    s.state.count = int32_t(countMinusOne) + 1;
    s.state.clockSelect = clockSelect;
    SetRates(s.state);
    // A running channel keeps its place in the table, but its next tick comes one full new period
    // after t. With countMinusOne 249 and clockSelect 1 the count is 250 and the period 500.
    if (s.state.running)
        s.nextTick = t + (Ticks(s.state.count) << s.state.clockSelect);
    ++revision_;
    return STATUS_OK;
}

Status ModuleCore::PortBWrite(Ticks at, DeviceHandle h, uint32_t address, const uint8_t* data, int32_t length,
                              int32_t width, int32_t flags)
{
    const Ticks t = Stamp(at);
    if (!HandleOk(h))
        return ERR_NOT_OPEN;
    if (width != 1 || flags != 0)
        return ERR_UNSUPPORTED_WIDTH;
    if (length <= 0)
        return ERR_BAD_LENGTH;
    if (data == nullptr)
        return ERR_NO_DATA;
    // The range must lie wholly in the sample RAM or wholly in the registers. The length is known
    // to be positive here, so the cast is harmless.
    if (!Inside(address, uint32_t(length), SAMPLE_RAM_BEGIN, SAMPLE_RAM_END) &&
        !Inside(address, uint32_t(length), REGISTERS_BEGIN, REGISTERS_END))
        return ERR_BAD_ADDRESS;

    WriteBytes(t, address, data, uint32_t(length));
    ++revision_;
    return STATUS_OK;
}

Status ModuleCore::DASetParm(Ticks at, DeviceHandle h, int32_t channel, uint32_t address, int32_t length, int32_t step)
{
    const Ticks t = Stamp(at);
    if (!HandleOk(h))
        return ERR_NOT_OPEN;
    if (!ChannelOk(channel))
        return ERR_BAD_CHANNEL;
    if (length <= 0)
        return ERR_BAD_LENGTH;
    if (step != 1)
        return ERR_UNSUPPORTED_STEP;
    if (!Inside(address, uint32_t(length), SAMPLE_RAM_BEGIN, SAMPLE_RAM_END))
        return ERR_BAD_ADDRESS;

    Segment& s = Branch(channel, t);
    s.state.parmSet = true;
    s.state.address = address;
    s.state.length = length;
    s.state.step = step;
    // The new table begins at its first entry, but the pending tick time is kept, so the present
    // level holds until that tick.
    if (s.state.running) {
        s.nextIndex = 0;
        LoadTable(s);
    }
    ++revision_;
    return STATUS_OK;
}

Status ModuleCore::DAStart(Ticks at, DeviceHandle h, uint8_t mask)
{
    const Ticks t = Stamp(at);
    if (const Status refusal = CheckMask(h, mask); refusal != STATUS_OK)
        return refusal;
    // All chosen channels are checked before one is started, so a refusal leaves every channel as
    // it was.
    for (int32_t c = 0; c < CHANNEL_COUNT; ++c) {
        const Segment& last = channels_[size_t(c)].history.back();
        if ((mask >> c & 1) && !(last.state.timerSet && last.state.parmSet))
            return ERR_CHANNEL_NOT_READY;
    }

    for (int32_t c = 0; c < CHANNEL_COUNT; ++c) {
        if (!(mask >> c & 1))
            continue;
        Segment& s = Branch(c, t);
        s.state.running = true;
        s.nextIndex = 0;
        // The first table entry appears one period after the start; until then the output keeps
        // its former level. A channel already running begins its table again.
        s.nextTick = t + (Ticks(s.state.count) << s.state.clockSelect);
        LoadTable(s);
    }
    if (mask != 0)
        ++revision_;
    return STATUS_OK;
}

Status ModuleCore::DAStop(Ticks at, DeviceHandle h, uint8_t mask)
{
    const Ticks t = Stamp(at);
    if (const Status refusal = CheckMask(h, mask); refusal != STATUS_OK)
        return refusal;

    for (int32_t c = 0; c < CHANNEL_COUNT; ++c) {
        // Branch stores the level reached at t, and the stopped channel holds it. Channels that
        // are not running get no new segment and no new revision.
        if ((mask >> c & 1) && channels_[size_t(c)].history.back().state.running) {
            Branch(c, t).state.running = false;
            ++revision_;
        }
    }
    return STATUS_OK;
}

Status ModuleCore::PortWrite8(Ticks at, DeviceHandle h, uint32_t address, uint8_t value)
{
    const Ticks t = Stamp(at);
    if (!HandleOk(h))
        return ERR_NOT_OPEN;
    if (!Inside(address, 1, SAMPLE_RAM_BEGIN, SAMPLE_RAM_END) && !Inside(address, 1, REGISTERS_BEGIN, REGISTERS_END))
        return ERR_BAD_ADDRESS;

    WriteBytes(t, address, &value, 1);
    ++revision_;
    return STATUS_OK;
}

ModuleCore::Segment& ModuleCore::Branch(int32_t channel, Ticks t)
{
    std::deque<Segment>& history = channels_[size_t(channel)].history;
    // Several changes at one time make one segment: nothing ticks in between.
    if (history.back().begin == t)
        return history.back();

    Segment next = history.back();
    const Segment& last = history.back();
    next.begin = t;
    next.state.level = LevelIn(last, t);
    // Moves the tick position past t. With nextTick 100, period 50, nextIndex 98, length 100 and t
    // 230, three ticks have passed (100, 150, 200), so nextTick becomes 250 and nextIndex 101 %
    // 100 = 1.
    if (last.state.running && t >= last.nextTick) {
        const Ticks period = Ticks(last.state.count) << last.state.clockSelect;
        const Ticks ticks = (t - last.nextTick) / period + 1;  // ticks at or before t
        next.nextTick = last.nextTick + ticks * period;
        next.nextIndex = int32_t((last.nextIndex + ticks) % last.state.length);
    }
    history.push_back(next);
    // The oldest segment is dropped at the limit. Times before the new front are then answered
    // from the front segment.
    if (history.size() > MAX_HISTORY)
        history.pop_front();
    return history.back();
}

void ModuleCore::LoadTable(Segment& s) const
{
    // The segment gets its own copy, so later writes to the RAM do not change what was played in
    // the past.
    std::memcpy(s.table.data(), ram_.data() + (s.state.address - SAMPLE_RAM_BEGIN), size_t(s.state.length));
}

void ModuleCore::WriteBytes(Ticks t, uint32_t address, const uint8_t* data, uint32_t length)
{
    // Callers have checked that the range lies in one area, and this test relies on the registers
    // being above the sample RAM.
    if (address >= REGISTERS_BEGIN) {
        // One register byte per channel. On a running channel the written level lasts until the
        // next tick, when the table takes over again.
        for (uint32_t i = 0; i < length; ++i)
            Branch(int32_t(address + i - REGISTERS_BEGIN), t).state.level = data[i];
        return;
    }

    // The RAM is updated first because LoadTable below copies from it.
    std::memcpy(ram_.data() + (address - SAMPLE_RAM_BEGIN), data, length);
    // A running channel reads its table tick by tick, so it hears the new bytes from its next tick.
    for (int32_t c = 0; c < CHANNEL_COUNT; ++c) {
        const Segment& last = channels_[size_t(c)].history.back();
        // Both ranges exclude their end: a write starting right behind a 100-byte table, at offset
        // 100, does not touch it. Stopped channels are skipped, as DAStart loads the table anew.
        const bool overlaps = address < last.state.address + uint32_t(last.state.length) && last.state.address < address + length;
        if (last.state.running && overlaps)
            LoadTable(Branch(c, t));
    }
}

size_t ModuleCore::SegmentIndex(const Channel& ch, Ticks t)
{
    // Needs the begin times in ascending order, which Stamp and Branch keep. With begins 100, 200
    // and 300, time 250 gives index 1, time 300 gives 2, and a time before 100 gives 0.
    const auto after = std::upper_bound(ch.history.begin(), ch.history.end(), t,
                                        [](Ticks time, const Segment& s) { return time < s.begin; });
    return after == ch.history.begin() ? 0 : size_t(after - ch.history.begin()) - 1;
}

uint8_t ModuleCore::LevelIn(const Segment& s, Ticks t)
{
    if (!s.state.running || t < s.nextTick)
        return s.state.level;
    const Ticks period = Ticks(s.state.count) << s.state.clockSelect;
    // nextIndex is the entry put out at nextTick itself. With nextTick 100, period 50, nextIndex
    // 98 and length 100, time 230 is two whole periods later and reads entry 0. The length is not
    // 0 here, since DAStart requires parameters that DASetParm accepted.
    return s.table[size_t((s.nextIndex + (t - s.nextTick) / period) % s.state.length)];
}

uint8_t ModuleCore::Level(int32_t channel, Ticks t) const
{
    if (!ChannelOk(channel))
        return 0;
    const Channel& ch = channels_[size_t(channel)];
    t = Bounded(t);
    return LevelIn(ch.history[SegmentIndex(ch, t)], t);
}

ChannelView ModuleCore::View(int32_t channel, Ticks t) const
{
    ChannelView view;
    if (!ChannelOk(channel))
        return view;
    const Channel& ch = channels_[size_t(channel)];
    t = Bounded(t);
    const Segment& s = ch.history[SegmentIndex(ch, t)];
    static_cast<ModuleChannelState&>(view) = s.state;
    view.level = LevelIn(s, t);
    if (s.state.timerSet)
        view.tickPeriod = Ticks(s.state.count) << s.state.clockSelect;
    if (s.state.running)
        view.tableOrigin = s.nextTick - Ticks(s.nextIndex) * view.tickPeriod;
    return view;
}

Status ModuleCore::Render(int32_t channel, Ticks start, Ticks samplePeriod, size_t count, uint8_t* out) const
{
    if (!ChannelOk(channel))
        return ERR_BAD_CHANNEL;
    if (samplePeriod < 1)
        return ERR_BAD_LENGTH;
    if (out == nullptr && count > 0)
        return ERR_NO_DATA;
    // Every sample time, and every sum formed from one below, must stay far from overflow.
    if (start < -TIME_LIMIT || start > TIME_LIMIT || samplePeriod > TIME_LIMIT || (count > 0 && uint64_t(count - 1) > uint64_t((TIME_LIMIT - start) / samplePeriod)))
        return ERR_BAD_LENGTH;

    const std::deque<Segment>& history = channels_[size_t(channel)].history;
    size_t j = SegmentIndex(channels_[size_t(channel)], start);
    size_t i = 0;
    while (i < count) {
        const Ticks time = start + Ticks(i) * samplePeriod;
        size_t end = count;
        if (j + 1 < history.size()) {
            const Ticks next = history[j + 1].begin;
            // Segments that begin at or before this sample are passed over, so one shorter than
            // the sample period may give no sample at all.
            if (next <= time) {
                ++j;
                continue;
            }
            // Rounded up, because a sample exactly at `next` belongs to the next segment. With 250
            // to go and a period of 100, three samples (0, 100, 200) come before it; with 200 to
            // go, two.
            const Ticks before = (next - time + samplePeriod - 1) / samplePeriod;  // samples ahead of `next`
            if (before < Ticks(count - i))
                end = i + size_t(before);
        }
        RenderSegment(history[j], time, samplePeriod, end - i, out + i);
        i = end;
        ++j;
    }
    return STATUS_OK;
}

// Within one segment a running channel's samples repeat after N = L*P / gcd(L*P, S) samples
// (L table length, P tick period, S sample period): one repetition is computed, tick by tick or
// sample by sample, and the rest is copied from it.
void ModuleCore::RenderSegment(const Segment& s, Ticks start, Ticks samplePeriod, size_t count, uint8_t* out)
{
    if (!s.state.running || count == 0) {
        std::memset(out, s.state.level, count);
        return;
    }
    const Ticks S = samplePeriod;
    // Samples ahead of the segment's first tick show the stored level. After this block start is
    // at or past nextTick, so the divisions below work on values that are not negative.
    if (start < s.nextTick) {
        const Ticks waiting = (s.nextTick - start + S - 1) / S;
        const size_t m = waiting < Ticks(count) ? size_t(waiting) : count;
        std::memset(out, s.state.level, m);
        out += m;
        count -= m;
        start += Ticks(m) * S;
        if (count == 0)
            return;
    }

    const Ticks P = Ticks(s.state.count) << s.state.clockSelect;
    const int32_t L = s.state.length;
    const uint8_t* table = s.table.data();
    const Ticks since = start - s.nextTick;
    const Ticks ticks = since / P;
    Ticks phase = since - ticks * P;  // time since the tick that set the current level
    int32_t idx = int32_t((s.nextIndex + ticks) % L);

    const Ticks cycle = Ticks(L) * P;
    // With L 100 and P 50 a cycle lasts 5000; for S 400 the gcd is 200, so the samples repeat
    // after 25, which span two cycles.
    const Ticks repeat = cycle / std::gcd(cycle, S);
    const size_t first = repeat < Ticks(count) ? size_t(repeat) : count;

    // Sampling no faster than the ticks: each sample moves on by a fixed number of entries, plus
    // one when the leftover time fills a period, without a division per sample. For S 120 and P 50
    // that is 2 entries and a leftover of 20.
    if (S >= P) {
        const Ticks whole = S / P;
        const Ticks part = S - whole * P;
        const int32_t skip = int32_t(whole % L);
        for (size_t i = 0; i < first; ++i) {
            out[i] = table[idx];
            idx += skip;
            phase += part;
            if (phase >= P) {
                phase -= P;
                ++idx;
            }
            // idx is at most 2L - 1 here, so one subtraction brings it back into the table.
            if (idx >= L)
                idx -= L;
        }
    } else {
        // Each tick's level covers ceil(ahead / S) samples, `ahead` running from the current
        // sample to the next tick. After the first run `ahead` stays in (P - S, P], so the count
        // is `shortRun` or one more.
        const Ticks shortRun = P / S;
        Ticks ahead = P - phase;
        Ticks m = (ahead + S - 1) / S;
        size_t i = 0;
        while (i < first) {
            const uint8_t level = table[idx];
            // Both stores write 16 bytes whatever the run length, so they are used only when 16
            // bytes still fit in the part being computed.
            if (m <= 16 && i + 16 <= first) {
                // Short runs: two fixed stores; bytes past the run are rewritten by the next runs.
                const uint64_t fill = level * UINT64_C(0x0101010101010101);
                std::memcpy(out + i, &fill, 8);
                std::memcpy(out + i + 8, &fill, 8);
                i += size_t(m);
            } else {
                const size_t run = m < Ticks(first - i) ? size_t(m) : first - i;
                std::memset(out + i, level, run);
                i += run;
            }
            // With P 50, S 20 and phase 0, the first run has 3 samples (0, 20, 40); ahead becomes
            // 40, giving a run of 2 (60, 80), then 50 again, giving 3.
            ahead += P - m * S;
            m = shortRun * S >= ahead ? shortRun : shortRun + 1;
            if (++idx == L)
                idx = 0;
        }
    }

    // The finished part doubles with each copy, so source and target never overlap and the pattern
    // stays in step. From 25 samples to 110 it copies 25, 50 and then 10.
    for (size_t filled = first; filled < count;) {
        const size_t n = std::min(filled, count - filled);
        std::memcpy(out + filled, out, n);
        filled += n;
    }
}

Status ModuleCore::ReadByte(uint32_t address, uint8_t* value) const
{
    if (value == nullptr)
        return ERR_NO_DATA;
    if (Inside(address, 1, SAMPLE_RAM_BEGIN, SAMPLE_RAM_END)) {
        *value = ram_[address - SAMPLE_RAM_BEGIN];
        return STATUS_OK;
    }
    // A register reads back the channel's output at the latest stamped time, which for a running
    // channel may differ from the byte last written.
    if (Inside(address, 1, REGISTERS_BEGIN, REGISTERS_END)) {
        *value = Level(int32_t(address - REGISTERS_BEGIN), latest_);
        return STATUS_OK;
    }
    return ERR_BAD_ADDRESS;
}

bool ModuleCore::Stretch(int32_t channel, Ticks t, OutputStretch* out) const
{
    if (!ChannelOk(channel) || out == nullptr)
        return false;
    const Channel& ch = channels_[size_t(channel)];
    const size_t j = SegmentIndex(ch, Bounded(t));
    const Segment& s = ch.history[j];
    OutputStretch r;
    r.begin = s.begin;
    // The newest segment has no end yet, so the largest time stands for it.
    r.end = j + 1 < ch.history.size() ? ch.history[j + 1].begin : std::numeric_limits<Ticks>::max();
    r.levelAtBegin = s.state.level;
    r.running = s.state.running;
    if (s.state.running) {
        r.firstTick = s.nextTick;
        r.tickPeriod = Ticks(s.state.count) << s.state.clockSelect;
        r.firstIndex = s.nextIndex;
        r.length = s.state.length;
        // Points into the history and is no copy, so it must not be used after a call that changes
        // or discards segments.
        r.table = s.table.data();
    }
    *out = r;
    return true;
}

Ticks ModuleCore::HistoryBegin(int32_t channel) const
{
    return ChannelOk(channel) ? channels_[size_t(channel)].history.front().begin : 0;
}

size_t ModuleCore::HistoryLength(int32_t channel) const
{
    return ChannelOk(channel) ? channels_[size_t(channel)].history.size() : 0;
}

void ModuleCore::DiscardBefore(Ticks t)
{
    for (Channel& ch : channels_) {
        // The segment that contains t is kept whole, so levels from t onwards do not change. With
        // begins 100, 200 and 300 and t 250, only the first is erased.
        const size_t keep = SegmentIndex(ch, t);
        ch.history.erase(ch.history.begin(), ch.history.begin() + std::ptrdiff_t(keep));
    }
}

}  // namespace vmod
