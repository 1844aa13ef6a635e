/*
 * Turns a core's recorded output changes into interleaved stereo samples, chunk by chunk.
 * RenderChannel walks one channel's stretches and picks a method for each run of frames: a
 * constant for a held level, RenderPeriodic where the filter's window covers one steady staircase,
 * and RenderSteps around changes or where a tabulated period does not pay. Render passes the
 * result through the channel's coupling filter and advances the shared stream time once both
 * channels are done. That time is kept in integers, so it does not drift. State's buffers and kept
 * periods change during rendering, so Render calls on one renderer must not overlap.
 */
#include "sound_renderer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <vector>

namespace vmod {

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr int32_t Z = StepTable::HALF_WIDTH;
constexpr size_t CHUNK = 1024;                // frames rendered at a time
// A step just after the earliest time read has its 2 * Z frame window starting about 2 * Z frames
// before frame 0; the 2 extra frames absorb the rounding to whole ticks and frames.
constexpr size_t MARGIN = size_t(2 * Z + 2);  // scratch frames either side of a chunk
// A channel whose staircase has more harmonics than this below the filter's stop is rendered by
// its steps: it has few steps per output sample.
constexpr int32_t MAX_HARMONICS = 512;
constexpr int32_t TABLE_POINTS_PER_HARMONIC = 16;
constexpr size_t PERIODS_KEPT = 2;  // band-limited periods kept per channel

// A time of the stream: whole ticks and rem / rate of a tick, 0 <= rem < rate.
struct FrameTime {
    Ticks whole = 0;
    int64_t rem = 0;
};

// Rounds towards minus infinity where C++ division truncates: -7 / 3 gives -3, not -2. RenderSteps
// needs this for steps whose window opens before frame 0; truncation would pick a frame too late
// and a phase above 1.
Ticks FloorDiv(Ticks a, Ticks b)
{
    const Ticks q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

Ticks PositiveMod(Ticks a, Ticks b)
{
    const Ticks r = a % b;
    return r < 0 ? r + b : r;
}

// An open stretch ends at the highest Ticks value. Adding the lookahead to that must stay at the
// maximum, since an overflow would make the stretch look long finished.
Ticks SaturatingAdd(Ticks a, Ticks b)
{
    if (b > 0 && a > std::numeric_limits<Ticks>::max() - b)
        return std::numeric_limits<Ticks>::max();
    if (b < 0 && a < std::numeric_limits<Ticks>::min() - b)
        return std::numeric_limits<Ticks>::min();
    return a + b;
}

// In-place radix-2 transform: bit-reversal reordering, then butterflies of doubling length. The
// size must be a power of two. The result is not divided by n, because BuildPeriod puts in Fourier
// series coefficients, whose plain sum is already the signal.
void InverseFft(std::vector<std::complex<double>>& a)
{
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, 2.0 * PI / double(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> wk = 1.0;
            for (size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * wk;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                // Exact twiddles now and then keep the recurrence's error from growing.
                wk = (k & 63) == 63 ? std::polar(1.0, 2.0 * PI * double(k + 1) / double(len)) : wk * w;
            }
        }
    }
}

// One period of a steady channel's band-limited output, tabulated with its derivative.
struct Period {
    Ticks tickPeriod = 0;
    int32_t length = 0;
    std::array<uint8_t, SAMPLE_RAM_SIZE> table{};
    size_t points = 0;          // table points per period, a power of two
    std::vector<float> values;  // (value, derivative per point) pairs, points + 1 of them
    uint64_t lastUse = 0;

    // Compares the codes themselves, not the table's address, so a staircase started again with
    // the same codes and pace finds its period. Where in the cycle it starts is left out:
    // RenderPeriodic derives that from the stretch.
    bool Matches(const OutputStretch& s) const
    {
        return s.tickPeriod == tickPeriod && s.length == length && std::memcmp(s.table, table.data(), size_t(length)) == 0;
    }
};

// Harmonics of a running stretch's staircase below the filter's stop.
int64_t HarmonicsBelow(const OutputStretch& s, double stopHz)
{
    const double periodSeconds = double(s.tickPeriod) * double(s.length) / double(TICKS_PER_SECOND);
    const double m = std::floor(stopHz * periodSeconds);
    // MAX_HARMONICS + 1 just means "too many"; capping before the conversion keeps a very long
    // period from overflowing the integer.
    return m > double(MAX_HARMONICS) ? MAX_HARMONICS + 1 : int64_t(m);
}

void BuildPeriod(const OutputStretch& s, const StepTable& steps, Period& p)
{
    p.tickPeriod = s.tickPeriod;
    p.length = s.length;
    std::memcpy(p.table.data(), s.table, size_t(s.length));
    const int64_t harmonics = HarmonicsBelow(s, steps.StopHz());
    size_t n = 64;
    // At least 16 points per harmonic keeps the cubic interpolation accurate, and it keeps bins m
    // and n - m from meeting in the spectrum below. With 5 harmonics, 80 points are wanted and n
    // becomes 128.
    while (n < size_t(harmonics) * TABLE_POINTS_PER_HARMONIC)
        n <<= 1;
    p.points = n;

    const int32_t L = s.length;
    double mean = 0.0;
    for (int32_t i = 0; i < L; ++i)
        mean += s.table[i];
    mean /= L;
    // The table's DFT, X[k] = sum table[i] e^(-2 pi i k i / L), for the k the harmonics need.
    std::vector<std::complex<double>> twiddle(static_cast<size_t>(L)), dft(static_cast<size_t>(L));
    for (int32_t i = 0; i < L; ++i)
        twiddle[size_t(i)] = std::polar(1.0, -2.0 * PI * double(i) / L);
    // The DFT repeats after L bins, so harmonics from L upwards reuse dft[m % L] and no more than
    // L sums are needed.
    const int64_t distinct = std::min<int64_t>(L, harmonics + 1);
    for (int64_t k = 0; k < distinct; ++k) {
        std::complex<double> sum = 0.0;
        for (int32_t i = 0; i < L; ++i)
            sum += double(s.table[i]) * twiddle[size_t((k * i) % L)];
        dft[size_t(k)] = sum;
    }
    // A spectrum whose inverse transform is value + i * derivative (both real, so each part's
    // spectrum is Hermitian): c_m = X[m mod L] / L * sinc(m / L) * e^(-i pi m / L) * gain.
    std::vector<std::complex<double>> spectrum(n, 0.0);
    spectrum[0] = CodeLevel(mean);
    const double f0 = double(TICKS_PER_SECOND) / (double(s.tickPeriod) * L);
    const std::complex<double> i1(0.0, 1.0);
    for (int64_t m = 1; m <= harmonics; ++m) {
        const double x = double(m) / L;
        // Each code is held for 1 / L of the period. That hold contributes the sinc, and its
        // centre lying half a step after the code's start contributes the phase factor e^(-i pi
        // x).
        const double sinc = std::sin(PI * x) / (PI * x);
        const std::complex<double> c = dft[size_t(m % L)] / double(L) * sinc * std::polar(1.0, -PI * x) * steps.Gain(double(m) * f0) / 256.0;
        // Differentiating multiplies harmonic m by i * 2 pi m / n. Dividing by n makes the slope
        // per table point, the unit the Hermite interpolation in RenderPeriodic expects.
        const std::complex<double> dc = c * i1 * (2.0 * PI * double(m) / double(n));
        spectrum[size_t(m)] += c + i1 * dc;
        spectrum[n - size_t(m)] += std::conj(c) + i1 * std::conj(dc);
    }
    InverseFft(spectrum);
    p.values.resize(2 * (n + 1));
    // Point n repeats point 0, so interpolation in the last interval can read its right-hand
    // neighbour without wrapping.
    for (size_t j = 0; j <= n; ++j) {
        const std::complex<double> v = spectrum[j % n];
        p.values[2 * j] = float(v.real());
        p.values[2 * j + 1] = float(v.imag());
    }
}

}  // namespace

struct SoundRenderer::State {
    explicit State(int32_t r)
        : rate(std::clamp(r, SOUND_MIN_RATE, SOUND_MAX_RATE)), steps(rate),
          coupling{CouplingFilter(rate), CouplingFilter(rate)}
    {
        stepWhole = TICKS_PER_SECOND / rate;
        stepRem = TICKS_PER_SECOND % rate;
        lookahead = (Ticks(Z) * TICKS_PER_SECOND + rate - 1) / rate + 1;
    }

    // Must stay declared before steps and coupling: members are initialised in declaration order,
    // and both are built from this clamped rate.
    int32_t rate;
    StepTable steps;
    Ticks stepWhole, stepRem, lookahead;
    FrameTime next;
    uint64_t rendered = 0;
    std::array<CouplingFilter, SOUND_CHANNELS> coupling;
    // Whether the channel's coupling filter has been given its starting level; Anchor leaves this
    // set.
    std::array<bool, SOUND_CHANNELS> settled{};
    std::array<std::array<Period, PERIODS_KEPT>, SOUND_CHANNELS> periods;
    uint64_t uses = 0;
    // Scratch for RenderSteps, shared by both channels and cleared at the start of each call. The
    // size limits a call to CHUNK frames.
    std::vector<float> window = std::vector<float>(CHUNK + 2 * MARGIN);
    std::vector<double> settle = std::vector<double>(CHUNK + 2 * MARGIN);
    std::array<double, CHUNK> level{};

    FrameTime Advance(FrameTime t, Ticks frames) const
    {
        // Carries whole ticks out of the remainder, so many small advances end exactly where one
        // large advance does. With 10 ticks a second and rate 3, a frame is 3 ticks and 1/3; three
        // frames from 0 give 9 + 3 / 3 = 10, remainder 0.
        const int64_t rem = t.rem + frames * stepRem;
        t.whole += frames * stepWhole + rem / rate;
        t.rem = rem % rate;
        return t;
    }

    // Frames from t (at most limit) whose time is before `until`.
    size_t FramesBefore(FrameTime t, Ticks until, size_t limit) const
    {
        if (until <= t.whole)
            return 0;
        // The cap exceeds the length of limit frames, so it cannot change the result, but it keeps
        // span * rate small when until is the open end. With 10 ticks a second, rate 3, t = 0 and
        // until = 7, room is 21 and the rounded-up quotient 3: frames at 0, 3.33 and 6.67.
        const Ticks span = std::min<Ticks>(until - t.whole, Ticks(limit + 1) * (stepWhole + 1));
        // time < until  <=>  k * TPS < span * rate - rem
        const int64_t room = span * rate - t.rem;
        const int64_t frames = (room + TICKS_PER_SECOND - 1) / TICKS_PER_SECOND;
        return size_t(std::min<int64_t>(frames, int64_t(limit)));
    }

    // Whether a running stretch steady for steadyTicks (the highest Ticks value: still open) is cheaper
    // from a band-limited period than step by step: a period kept already costs nothing to make.
    bool PeriodPays(int32_t channel, const OutputStretch& s, int64_t harmonics, Ticks steadyTicks) const
    {
        if (harmonics > MAX_HARMONICS)
            return false;
        for (const Period& p : periods[size_t(channel)])
            if (p.points != 0 && p.Matches(s))
                return true;
        if (steadyTicks == std::numeric_limits<Ticks>::max())
            return true;
        // Rough operation counts: making the table plus 8 per frame, against 2 * Z filter taps for
        // each step in those frames. A 32-code table with 4 harmonics costs 160 + 2304 + 160 =
        // 2624 to make, which a short stretch may not earn back.
        const double frames = double(steadyTicks) * rate / double(TICKS_PER_SECOND);
        const double stepsPerFrame = double(TICKS_PER_SECOND) / (double(s.tickPeriod) * rate);
        const double points = double(std::max<int64_t>(64, harmonics * TABLE_POINTS_PER_HARMONIC));
        const double make = double(s.length) * double(harmonics + 1) + 6.0 * points * std::log2(points) + 40.0 * double(harmonics);
        return make + 8.0 * frames < frames * stepsPerFrame * 2 * Z;
    }

    // Replaces the least recently used period when none matches. Unused slots have lastUse 0 while
    // uses starts at 1, so they are filled first. The returned reference holds until a later call
    // for this channel rebuilds that slot.
    const Period& PeriodFor(int32_t channel, const OutputStretch& s)
    {
        std::array<Period, PERIODS_KEPT>& kept = periods[size_t(channel)];
        ++uses;
        for (Period& p : kept) {
            if (p.points != 0 && p.Matches(s)) {
                p.lastUse = uses;
                return p;
            }
        }
        Period& oldest = *std::min_element(kept.begin(), kept.end(),
                                           [](const Period& a, const Period& b) { return a.lastUse < b.lastUse; });
        BuildPeriod(s, steps, oldest);
        oldest.lastUse = uses;
        return oldest;
    }

    void RenderPeriodic(int32_t channel, const OutputStretch& s, FrameTime t, size_t count, double* out);
    void RenderSteps(const ModuleCore& core, int32_t channel, FrameTime t, size_t count, double* out);
    bool RenderChannel(const ModuleCore& core, int32_t channel, FrameTime t, size_t count, double* out);
};

void SoundRenderer::State::RenderPeriodic(int32_t channel, const OutputStretch& s, FrameTime t, size_t count, double* out)
{
    const Period& p = PeriodFor(channel, s);
    const Ticks cycle = s.tickPeriod * s.length;
    const Ticks origin = s.firstTick - Ticks(s.firstIndex) * s.tickPeriod;  // where table[0] begins
    const int64_t cycleUnits = cycle * rate;                                // one period in 1/rate ticks
    int64_t phase = PositiveMod(t.whole - origin, cycle) * rate + t.rem;
    if (phase >= cycleUnits)
        phase -= cycleUnits;
    // One frame lasts TICKS_PER_SECOND units of 1/rate tick. Reduced by whole cycles it is below
    // cycleUnits, so a single subtraction in the loop is enough to wrap the phase, and the
    // integers add no drift.
    const int64_t increment = TICKS_PER_SECOND % cycleUnits;
    const double scale = double(p.points) / double(cycleUnits);
    const float* v = p.values.data();
    for (size_t i = 0; i < count; ++i) {
        const double pos = double(phase) * scale;
        size_t j = size_t(pos);
        if (j >= p.points)
            j = p.points - 1;
        const double f = pos - double(j);
        const float* a = v + 2 * j;
        // Cubic Hermite between two points from their values and slopes.
        const double f2 = f * f, f3 = f2 * f;
        out[i] = (2 * f3 - 3 * f2 + 1) * a[0] + (f3 - 2 * f2 + f) * a[1] + (3 * f2 - 2 * f3) * a[2] + (f3 - f2) * a[3];
        phase += increment;
        if (phase >= cycleUnits)
            phase -= cycleUnits;
    }
}

// Sums the filtered steps over a base level. A step's rising part, 2 * Z frames long, goes into
// window; its full height goes into settle at the frame where that part ends, and the running sum
// carries it on from there. Steps up to lo have finished before frame 0 and are contained in base;
// steps after hi have not begun by the last frame.
void SoundRenderer::State::RenderSteps(const ModuleCore& core, int32_t channel, FrameTime t, size_t count, double* out)
{
    std::fill(window.begin(), window.begin() + std::ptrdiff_t(count + 2 * MARGIN), 0.0f);
    std::fill(settle.begin(), settle.begin() + std::ptrdiff_t(count + 2 * MARGIN), 0.0);
    const Ticks lo = t.whole - lookahead;
    const Ticks hi = Advance(t, Ticks(count) - 1).whole + lookahead;
    int32_t level = core.Level(channel, lo);
    const double base = CodeLevel(level);

    // A step of d codes at tick time `at`: frame m sees Step(u), u = (time of m - at) in samples.
    const int64_t zUnits = int64_t(Z) * TICKS_PER_SECOND;
    // Steps must be added in time order, because each height is the difference from the level left
    // by the previous one.
    auto addStep = [&](Ticks at, int32_t newLevel) {
        const int32_t d = newLevel - level;
        level = newLevel;
        if (d == 0)
            return;
        // First frame inside the step's window: smallest m with m * TPS > dUnits.
        const int64_t dUnits = (at - t.whole) * rate - t.rem - zUnits;
        const int64_t first = FloorDiv(dUnits, TICKS_PER_SECOND) + 1;
        const double phase = double(first * TICKS_PER_SECOND - dUnits) / double(TICKS_PER_SECOND);
        const int64_t slot = first + int64_t(MARGIN);
        if (slot < 0 || slot + 2 * Z >= int64_t(count + 2 * MARGIN))
            return;  // cannot happen for steps in (lo, hi]
        steps.AddStep(phase, float(CodeStep(d)), window.data() + slot);
        settle[size_t(slot + 2 * Z)] += CodeStep(d);
    };

    OutputStretch s;
    for (Ticks from = lo + 1; from <= hi && core.Stretch(channel, from, &s); from = s.end) {
        if (s.begin > lo)
            addStep(s.begin, s.levelAtBegin);
        if (s.running) {
            const Ticks last = std::min(hi, s.end - 1);
            // Index of the first step strictly after lo, since the level at lo is already in base.
            // With firstTick 100, tickPeriod 10 and lo 125, k is 25 / 10 + 1 = 3, the step at 130.
            Ticks k = s.firstTick > lo ? 0 : (lo - s.firstTick) / s.tickPeriod + 1;
            for (Ticks at = s.firstTick + k * s.tickPeriod; at <= last; at += s.tickPeriod, ++k)
                addStep(at, s.table[(s.firstIndex + k) % s.length]);
        }
        if (s.end > hi)
            break;
    }

    double settled = base;
    // Steps that finished in the margin before frame 0 belong to the starting level.
    for (size_t i = 0; i < MARGIN; ++i)
        settled += settle[i];
    for (size_t i = 0; i < count; ++i) {
        settled += settle[MARGIN + i];
        out[i] = settled + window[MARGIN + i];
    }
}

bool SoundRenderer::State::RenderChannel(const ModuleCore& core, int32_t channel, FrameTime t, size_t count, double* out)
{
    // Checking the first frame is enough, as later frames read later history. Rendering goes on
    // either way.
    const bool complete = t.whole - lookahead >= core.HistoryBegin(channel);
    size_t done = 0;
    OutputStretch s;
    while (done < count) {
        core.Stretch(channel, t.whole, &s);
        const Ticks zoneBegin = s.running ? s.firstTick : s.begin;
        const bool steady = !s.running || PeriodPays(channel, s, HarmonicsBelow(s, steps.StopHz()),
                                                     s.end == std::numeric_limits<Ticks>::max() ? s.end : s.end - s.firstTick);
        size_t n = 0;
        // The shortcut needs the whole filter window inside the stretch: a lookahead past
        // zoneBegin, and frames before end less a lookahead. For a running stretch the zone starts
        // at firstTick, because the periodic pattern does not hold before the first step.
        if (steady && SaturatingAdd(zoneBegin, lookahead) <= t.whole) {
            n = FramesBefore(t, SaturatingAdd(s.end, -lookahead), count - done);
            if (n > 0) {
                if (s.running)
                    RenderPeriodic(channel, s, t, n, out + done);
                else
                    std::fill(out + done, out + done + n, CodeLevel(s.levelAtBegin));
            }
        }
        if (n == 0) {
            // Steps are used until the window has cleared the change: the zone's start if a steady
            // part follows, otherwise the stretch's end. RenderSteps reads across stretches, so
            // the run may pass into the next one.
            const Ticks until = steady && t.whole < SaturatingAdd(zoneBegin, lookahead)
                                    ? SaturatingAdd(zoneBegin, lookahead)
                                    : SaturatingAdd(s.end, lookahead);
            // At least one frame, so the loop always moves on.
            n = std::max<size_t>(1, FramesBefore(t, until, count - done));
            RenderSteps(core, channel, t, n, out + done);
        }
        done += n;
        t = Advance(t, Ticks(n));
    }
    return complete;
}

SoundRenderer::SoundRenderer(int32_t rate, Ticks origin)
    : state_(std::make_unique<State>(rate))
{
    Anchor(origin);
}

// Defined here because unique_ptr needs the complete State to delete it.
SoundRenderer::~SoundRenderer() = default;

int32_t SoundRenderer::Rate() const { return state_->rate; }

void SoundRenderer::Anchor(Ticks origin)
{
    state_->next = FrameTime{std::clamp(origin, -TIME_LIMIT, TIME_LIMIT), 0};
    state_->rendered = 0;
}

Ticks SoundRenderer::NextFrameTime() const { return state_->next.whole; }

uint64_t SoundRenderer::FramesRendered() const { return state_->rendered; }

Ticks SoundRenderer::Lookahead() const { return state_->lookahead; }

uint64_t SoundRenderer::FramesReady(Ticks now) const
{
    const State& st = *state_;
    const Ticks until = SaturatingAdd(now, -st.lookahead);  // frames at or before it are ready
    if (until < st.next.whole)
        return 0;
    // Frames ahead by at most a minute of ticks are counted; the rest wait for the next call.
    const Ticks span = std::min<Ticks>(until - st.next.whole, 60 * TICKS_PER_SECOND);
    // Unlike FramesBefore, this counts a frame exactly at until, hence rounding down and adding 1.
    // With 10 ticks a second, rate 3, the next frame at 0 and until = 10, room is 30 and 4 frames
    // are ready. A negative room means the next frame lies later within the tick until.
    const int64_t room = span * st.rate - st.next.rem;
    return room < 0 ? 0 : uint64_t(room / TICKS_PER_SECOND) + 1;
}

// Must agree with lo in RenderSteps, or the host could discard history that is still read.
Ticks SoundRenderer::EarliestNeeded() const { return state_->next.whole - state_->lookahead; }

const StepTable& SoundRenderer::Steps() const { return state_->steps; }

SoundRenderReport SoundRenderer::Render(const ModuleCore& core, float* out, size_t frames)
{
    State& st = *state_;
    SoundRenderReport report;
    while (frames > 0) {
        const size_t n = std::min(frames, CHUNK);
        for (int32_t c = 0; c < SOUND_CHANNELS; ++c) {
            if (!st.RenderChannel(core, c, st.next, n, st.level.data()))
                report.historyMissing = true;
            CouplingFilter& coupling = st.coupling[size_t(c)];
            // Starting from the first level makes the first output 0, so a channel resting away
            // from code 128 does not begin with a thump.
            if (!st.settled[size_t(c)]) {
                coupling.Settle(st.level[0]);
                st.settled[size_t(c)] = true;
            }
            for (size_t i = 0; i < n; ++i)
                out[2 * i + size_t(c)] = coupling.Process(st.level[i]);
        }
        // Advanced after both channels, so that they render the same frame times.
        st.next = st.Advance(st.next, Ticks(n));
        st.rendered += n;
        out += 2 * n;
        frames -= n;
    }
    return report;
}

}  // namespace vmod
