// Frequency sweeps: FREQuency:STARt|STOP, SWEep:TIME|SPACing|STATe, and the steps the host's
// timer makes through Tick.
#include "remote_instrument.h"

#include "command_table.h"
#include "param_reading.h"
#include "units.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace scpi {

namespace {

// Ten significant digits hide binary rounding and drop trailing zeros, so 1000.0 is answered as
// 1000.
std::string Number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

// A sweep's end: MIN, MAX, DEF (its *RST value) or a frequency in range.
int ReadSweepEnd(const Param& param, double fallback, double& hertz)
{
    if (IsCharacter(param, "MINIMUM", "MIN"))
        hertz = MIN_FREQUENCY_HZ;
    else if (IsCharacter(param, "MAXIMUM", "MAX"))
        hertz = MAX_FREQUENCY_HZ;
    else if (IsCharacter(param, "DEFAULT", "DEF"))
        hertz = fallback;
    else if (const int error = ReadNumeric(param, Unit::Hertz, hertz); error != 0)
        return error;
    return hertz >= MIN_FREQUENCY_HZ && hertz <= MAX_FREQUENCY_HZ ? 0 : ERR_DATA_OUT_OF_RANGE;
}

// Answers a sweep end's query: the current value without a parameter, otherwise what MIN, MAX or
// DEF stands for. The named value goes into a local, so a query leaves the setting alone. Numbers
// are refused by kind; INF and NAN are character data but fail the range check, and get the same
// error.
int AnswerSweepEnd(const Call& call, double value, double fallback)
{
    if (call.unit.params.empty()) {
        call.answers.push_back(Number(value));
        return 0;
    }
    double named = 0.0;
    if (call.unit.params.front().kind != ParamKind::Character || ReadSweepEnd(call.unit.params.front(), fallback, named) != 0)
        return ERR_ILLEGAL_PARAMETER;
    call.answers.push_back(Number(named));
    return 0;
}

}  // namespace

int RemoteInstrument::SweepStart(const Call& call)
{
    SweepSettings& sweep = sweeps_[call.channel];
    if (call.unit.query)
        return AnswerSweepEnd(call, sweep.start, SweepSettings().start);
    return ReadSweepEnd(call.unit.params.front(), SweepSettings().start, sweep.start);
}

int RemoteInstrument::SweepStop(const Call& call)
{
    SweepSettings& sweep = sweeps_[call.channel];
    if (call.unit.query)
        return AnswerSweepEnd(call, sweep.stop, SweepSettings().stop);
    return ReadSweepEnd(call.unit.params.front(), SweepSettings().stop, sweep.stop);
}

// A new time applies to a running sweep without restarting it, because the run keeps its start
// moment. Three seconds after the start, changing from 4 s to 2 s moves the fraction from 0.75 to
// 0.5.
int RemoteInstrument::SweepTime(const Call& call)
{
    SweepSettings& sweep = sweeps_[call.channel];
    if (call.unit.query) {
        call.answers.push_back(Number(sweep.seconds));
        return 0;
    }
    double seconds = 0.0;
    if (const int error = ReadNumeric(call.unit.params.front(), Unit::Second, seconds); error != 0)
        return error;
    // Written as a negated range so that NaN, which ReadNumeric accepts as a keyword, is refused
    // as well.
    if (!(seconds >= MIN_SWEEP_SECONDS && seconds <= MAX_SWEEP_SECONDS))
        return ERR_DATA_OUT_OF_RANGE;
    sweep.seconds = seconds;
    return 0;
}

int RemoteInstrument::SweepSpacing(const Call& call)
{
    SweepSettings& sweep = sweeps_[call.channel];
    if (call.unit.query) {
        call.answers.push_back(sweep.logarithmic ? "LOG" : "LIN");
        return 0;
    }
    const Param& param = call.unit.params.front();
    if (IsCharacter(param, "LINEAR", "LIN"))
        sweep.logarithmic = false;
    else if (IsCharacter(param, "LOGARITHMIC", "LOG"))
        sweep.logarithmic = true;
    else
        return ERR_ILLEGAL_PARAMETER;
    return 0;
}

// Switching on only records the wish; UpdateSweeps starts the run once the output is on and the
// module open. Switching off a running sweep sets the timer back here, and a module failure goes
// to the error queue while the command itself returns 0.
int RemoteInstrument::SweepState(const Call& call)
{
    SweepSettings& sweep = sweeps_[call.channel];
    if (call.unit.query) {
        call.answers.push_back(sweep.on ? "1" : "0");
        return 0;
    }
    bool on = false;
    if (const int error = ReadBoolean(call.unit.params.front(), on); error != 0)
        return error;
    sweep.on = on;
    SweepRun& run = runs_[call.channel];
    if (!on && run.running) {
        // Back to the channel's own frequency: one timer setting, the table plays on.
        run.running = false;
        if (const int32_t status = SetChannelTimer(model_.Handle(), call.channel, model_.Channel(call.channel).frequency);
            status != 0)
            errors_.Push(ERR_HARDWARE, "module status " + std::to_string(status));
    }
    return 0;
}

bool RemoteInstrument::Sweeping() const
{
    for (const SweepRun& run : runs_)
        if (run.running)
            return true;
    return false;
}

// Turns off the sweep of a channel whose model revision is not the one last recorded in its run.
// UpdateSweeps records revisions too, so this has to look before UpdateSweeps does, or the
// difference is gone.
void RemoteInstrument::EndSweepsChangedElsewhere()
{
    for (int32_t channel = 0; channel < CHANNEL_COUNT; ++channel) {
        if (model_.Revision(channel) == runs_[channel].revision)
            continue;
        runs_[channel].revision = model_.Revision(channel);
        if (runs_[channel].running || sweeps_[channel].on) {
            runs_[channel].running = false;
            sweeps_[channel].on = false;
        }
    }
}

// Brings the runs in line with the settings: starts those now wanted, stops the others and takes
// over the current revisions, so these changes do not end a sweep at the next Tick. A sweep that
// loses its output or module stops running but stays on, and later starts again from the beginning
// of a pass.
void RemoteInstrument::UpdateSweeps()
{
    const double now = clock_();
    for (int32_t channel = 0; channel < CHANNEL_COUNT; ++channel) {
        SweepRun& run = runs_[channel];
        const bool changed = model_.Revision(channel) != run.revision;
        run.revision = model_.Revision(channel);
        const bool wanted = sweeps_[channel].on && model_.Channel(channel).output && ModuleIsOpen();
        if (!wanted) {
            run.running = false;
            continue;
        }
        if (!run.running) {
            // The select of -1 makes StepSweep see a difference and program the timer at once; now
            // becomes the start of the first pass.
            run = SweepRun{true, now, -1, 0, 0, run.revision};
        } else if (changed) {
            run.select = -1;  // played again at its own frequency
        }
        StepSweep(channel, now);
        lastTick_ = now;  // brought up to date as a Tick would
    }
}

// The host calls this when SecondsToNextTick has run out. Sweeps overridden by other changes are
// ended first, so that they are not stepped once more over the new setting.
void RemoteInstrument::Tick()
{
    EndSweepsChangedElsewhere();
    const double now = clock_();
    lastTick_ = now;
    for (int32_t channel = 0; channel < CHANNEL_COUNT; ++channel)
        if (runs_[channel].running)
            StepSweep(channel, now);
    UpdateConditions();
}

// Takes the earliest need among the running channels, at most SWEEP_LONGEST_WAIT_S, which is also
// the answer when nothing runs. A change is not served sooner than SWEEP_TICK_SPACING_S after the
// last tick: if it is due in 2 ms but the spacing ends in 5 ms, the wait is 5 ms. An overdue
// moment gives 0.
double RemoteInstrument::SecondsToNextTick() const
{
    const double now = clock_();
    double wait = SWEEP_LONGEST_WAIT_S;
    for (int32_t channel = 0; channel < CHANNEL_COUNT; ++channel)
        if (runs_[channel].running)
            wait = std::min(wait, std::max(NextSweepChange(channel, now), lastTick_ + SWEEP_TICK_SPACING_S) - now);
    return std::max(0.0, wait);
}

// Finds when the timer setting, not merely the frequency, next has to change. Many neighbouring
// frequencies can share one clock select and count, and ticks between them would do nothing. A
// rate without a cycle counts as different.
double RemoteInstrument::NextSweepChange(int32_t channel, double now) const
{
    const SweepRun& run = runs_[channel];
    const SweepSettings& sweep = sweeps_[channel];
    const auto differs = [&](double moment) {
        const std::optional<SampleCycle> cycle = ChooseSampleCycle(SweepRate(SweepFrequency(sweep, moment - run.started)));
        return !cycle || cycle->clockSelect != run.select || cycle->count != run.count;
    };
    if (differs(now))
        return now;
    // Within a pass the frequency moves one way, so once the value differs it stays different
    // until the pass ends: the first such moment is found by halving, to 0.1 ms.
    const double passEnd = run.started + (std::floor((now - run.started) / sweep.seconds) + 1.0) * sweep.seconds;
    // For a run started at 10 s with 2 s passes, now = 13.5 gives a pass end of 14. The search
    // stops just short of it, because at the end itself the frequency is already back at the start
    // value.
    double holds = now;
    double changed = passEnd - 1e-6;
    if (!differs(changed))
        return passEnd;
    // The setting still holds at holds and differs at changed throughout. Returning changed
    // therefore names a moment at which StepSweep finds something to do. A span of 1 s takes 14
    // halvings.
    while (changed - holds > 1e-4) {
        const double middle = (holds + changed) / 2;
        (differs(middle) ? changed : holds) = middle;
    }
    return changed;
}

// Programs the timer for the frequency due now, and leaves the module alone when the cycle is the
// one already set or the rate has none.
void RemoteInstrument::StepSweep(int32_t channel, double now)
{
    SweepRun& run = runs_[channel];
    int32_t rate = SweepRate(SweepFrequency(sweeps_[channel], now - run.started));
    const std::optional<SampleCycle> cycle = ChooseSampleCycle(rate);
    if (!cycle || (cycle->clockSelect == run.select && cycle->count == run.count))
        return;
    if (const int32_t status = SetSampleCycle(model_.Handle(), channel, &rate); status != 0) {
        errors_.Push(ERR_HARDWARE, "module status " + std::to_string(status));
        // Both flags are cleared, so neither the next Tick nor UpdateSweeps repeats the failing
        // call and fills the error queue.
        run.running = false;
        sweeps_[channel].on = false;
        return;
    }
    run.select = cycle->clockSelect;
    run.count = cycle->count;
    run.rate = cycle->achievedRate;
}

}  // namespace scpi
