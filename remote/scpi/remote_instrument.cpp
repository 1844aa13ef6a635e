/*
 * Runs a client's program message line against the two channels of the module. Execute cuts the
 * line into units, and RunUnit finds each unit's row in the command table and calls its handler,
 * which appends an answer or changes the registers, the error queue or a channel. A new channel
 * setting goes through ChangeChannel, which stores it for a channel that is off or has Apply play
 * it on the module. Module failures are queued where they are found, while other errors travel
 * back as return codes that Refuse sorts into those that end the line and those that end one unit.
 * Sweeps and condition registers are refreshed after each unit, so the next one sees its effects.
 */
#include "remote_instrument.h"

#include "channel_output.h"
#include "command_table.h"
#include "module_map.h"
#include "param_reading.h"
#include "units.h"
#include "wave_table.h"

#include <chrono>
#include <cmath>
#include <utility>

namespace scpi {

namespace {

// Both limits are the largest value of the type the mask is cast to afterwards, uint8_t here and
// uint16_t below, so a mask within them loses nothing in the cast.
constexpr int64_t MAX_COMMON_REGISTER = 255;    // *ESE, *SRE
constexpr int64_t MAX_STATUS_REGISTER = 65535;  // bit 15 is taken and ignored

// Function names: long form, short form, the engine's wave kind. RAMP is the rising sawtooth.
struct FunctionName {
    const char* longForm;
    const char* shortForm;
    int32_t kind;
};
// A wave kind that FUNCtion? is to report needs a row here, because the query answers only for a
// kind it finds. The ARBITRARY row serves that query alone; setting ARB is handled before the
// table is searched.
const FunctionName FUNCTION_NAMES[] = {
    {"SINUSOID", "SIN", WAVE_SINE},
    {"SQUARE", "SQU", WAVE_SQUARE},
    {"RAMP", "RAMP", WAVE_SAWTOOTH},
    {"TRIANGLE", "TRI", WAVE_TRIANGLE},
    {"ARBITRARY", "ARB", WAVE_ARBITRARY},
};

// A steady clock keeps sweep timing clear of changes to the wall clock. Its zero point is
// arbitrary, so only differences between two readings mean anything.
double SteadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Command errors end the line; the others are queued and end only their unit.
bool IsCommandError(int code)
{
    // Takes in -100 down to -199: -102 is a command error, while 0, -200 and -241 are not.
    return code <= -100 && code > -200;
}

}  // namespace

// Binding model_ to ownModel_ is what makes OwnsModule() true, since that compares the two
// addresses.
RemoteInstrument::RemoteInstrument(std::string version)
    : model_(ownModel_), identity_("Tavolin,TavolinRemote,0," + std::move(version)), clock_(SteadySeconds)
{
    status_.StartCondition(StatusGroup::Operation, OperationCondition());
    status_.StartCondition(StatusGroup::Questionable, QuestionableCondition());
}

RemoteInstrument::RemoteInstrument(ChannelModel& channels, std::string product, std::string version)
    : model_(channels), identity_("Tavolin," + std::move(product) + ",0," + std::move(version)),
      clock_(SteadySeconds)
{
    // The shared model may have been changed before now, so its present revisions become the
    // baseline for telling later changes by its owner.
    for (int32_t channel = 0; channel < CHANNEL_COUNT; ++channel)
        runs_[channel].revision = model_.Revision(channel);
    status_.StartCondition(StatusGroup::Operation, OperationCondition());
    status_.StartCondition(StatusGroup::Questionable, QuestionableCondition());
}

uint16_t RemoteInstrument::OperationCondition() const
{
    return static_cast<uint16_t>((model_.Channel(0).output ? OPER_OUTPUT1_ON : 0) |
                                 (model_.Channel(1).output ? OPER_OUTPUT2_ON : 0) | (Sweeping() ? OPER_SWEEPING : 0));
}

uint16_t RemoteInstrument::QuestionableCondition() const
{
    return ModuleIsOpen() ? 0 : QUES_MODULE_NOT_OPEN;
}

void RemoteInstrument::UpdateConditions()
{
    // Clearing the mark matters if the owner's next handle has the same value, which would
    // otherwise still count as lost. It happens only when this runs while the handle is 0, so the
    // owner has to report a close as well as an open.
    if (model_.Handle() == 0)
        lostHandle_ = 0;  // the owner let the lost module go; what it opens next is good
    status_.SetCondition(StatusGroup::Operation, OperationCondition());
    status_.SetCondition(StatusGroup::Questionable, QuestionableCondition());
}

uint8_t RemoteInstrument::StatusByte(bool messageAvailable)
{
    // A serial poll can come between lines, so the conditions are brought up to date here and not
    // left to Execute.
    UpdateConditions();
    return status_.StatusByte(errors_.Size() > 0, messageAvailable);
}

bool RemoteInstrument::OpenModule()
{
    if (ModuleIsOpen())
        return true;
    if (!OwnsModule())
        return false;
    const DeviceHandle handle = ORTX_Open(0);
    if (handle == 0) {
        // The outcome is kept so that NeedModule can later tell a module that was not there from
        // one that failed to initialise.
        lastOpen_ = ModuleState::Refused;
        lastOpenStatus_ = 0;
        return false;
    }
    const int32_t status = ORTX_Initialize(handle);
    if (status != 0) {
        // ownHandle_ is still 0 here, so after this close the module counts as not open and the
        // next command that needs it starts again from ORTX_Open.
        ORTX_Close(handle);
        lastOpen_ = ModuleState::InitializeFailed;
        lastOpenStatus_ = status;
        return false;
    }
    ownHandle_ = handle;
    lastOpen_ = ModuleState::Open;
    lastOpenStatus_ = 0;
    UpdateConditions();
    return true;
}

void RemoteInstrument::CloseModule()
{
    // The test for 0 makes a second call do nothing, so each opened handle is closed once.
    if (!OwnsModule() || ownHandle_ == 0)
        return;
    ORTX_Close(ownHandle_);
    ownHandle_ = 0;
    UpdateConditions();
}

// On false the error is already queued. Callers must then return 0, or the same failure would be
// reported twice.
bool RemoteInstrument::NeedModule()
{
    if (OpenModule())
        return true;
    // On a shared model lastOpen_ says nothing about the owner's attempts, so there the answer is
    // always that the module is missing.
    if (OwnsModule() && lastOpen_ == ModuleState::InitializeFailed)
        errors_.Push(ERR_HARDWARE, "ORTX_Initialize status " + std::to_string(lastOpenStatus_));
    else
        errors_.Push(ERR_HARDWARE_MISSING);
    return false;
}

bool RemoteInstrument::Apply(int32_t channel, int32_t kind, int32_t* frequency)
{
    if (!ModuleIsOpen())
        return false;  // found gone by an earlier call of this command, which said so
    const int32_t status = model_.Play(channel, kind, frequency);
    if (status == 0)
        return true;
    // Any other failure leaves the module open, and only this call has failed.
    if (!LinkGone(status)) {
        errors_.Push(ERR_HARDWARE, "module status " + std::to_string(status));
        return false;
    }
    if (OwnsModule()) {
        ORTX_Close(ownHandle_);  // lets the library drop its end; the module is gone anyway
        ownHandle_ = 0;
    } else {
        // The handle belongs to the model's owner and must not be closed here. Remembering it
        // makes ModuleIsOpen() false until the owner's model shows another handle or none.
        lostHandle_ = model_.Handle();
    }
    errors_.Push(ERR_HARDWARE_MISSING);
    UpdateConditions();
    return false;
}

bool RemoteInstrument::Defines(std::string_view header) const
{
    ProgramUnit unit;
    if (ParseUnit(header, unit) != 0 || unit.common || !unit.params.empty())
        return false;
    bool suffixFault = false;
    HeaderMatch match;
    // The header is matched from the root, without path_, and the first matching row decides: a
    // command that has only a query form gives false for a header without '?'.
    for (const CommandRow& row : Commands())
        if (!row.pattern.common && MatchHeader(row.pattern, unit.header, match, suffixFault))
            return unit.query ? row.forms.query : row.forms.set;
    return false;
}

void RemoteInstrument::LineTooLong()
{
    errors_.Push(ERR_TOO_MUCH_DATA);
}

bool RemoteInstrument::Execute(std::string_view line, std::string& response, bool outputWaiting)
{
    // Each line starts at the root of the command tree; a path carries over between units but not
    // between lines.
    path_.clear();
    outputWaiting_ = outputWaiting;
    // This comes before the first unit, so no command acts on a sweep whose channel the owner has
    // changed since.
    EndSweepsChangedElsewhere();
    UpdateConditions();
    std::vector<std::string> answers;
    for (const std::string_view text : SplitUnits(line)) {
        ProgramUnit unit;
        int error = ParseUnit(text, unit);
        if (error == 0)
            error = RunUnit(unit, answers);
        // Sweeps go first because the sweeping condition bit is taken from Sweeping(). Both calls
        // run even when the unit failed.
        UpdateSweeps();
        UpdateConditions();
        if (error != 0) {
            // Answers collected before the error are still sent: if BAD names no command,
            // "*OPC?;BAD;*IDN?" queues an error and responds with "1".
            errors_.Push(error);
            break;
        }
    }
    response.clear();
    for (std::size_t i = 0; i < answers.size(); ++i) {
        if (i > 0)
            response += ';';
        response += answers[i];
    }
    return !answers.empty();
}

int RemoteInstrument::RunUnit(const ProgramUnit& unit, std::vector<std::string>& answers)
{
    // A unit without a leading ':' continues at the path the previous unit left; common
    // commands neither use nor move it.
    std::vector<Mnemonic> header;
    // With path_ holding STAT:OPER, the unit "PTR 1" is looked up as STAT:OPER:PTR.
    if (!unit.common && !unit.rooted)
        header = path_;
    header.insert(header.end(), unit.header.begin(), unit.header.end());

    bool suffixFault = false;
    HeaderMatch match;
    // The first row that matches is the one that runs, so the order of the table counts if two
    // patterns can match one header.
    for (const CommandRow& row : Commands()) {
        if (row.pattern.common != unit.common || !MatchHeader(row.pattern, header, match, suffixFault))
            continue;
        // The path moves as soon as the header matches, so a unit later refused with an execution
        // error still sets the path for the unit after it.
        if (!unit.common)
            path_ = PathAfter(row.pattern, match);
        // Handlers read params.front() without looking at the count, so this check has to come
        // before the call.
        if (const int error = CheckForms(row, unit); error != 0)
            return error;
        // Suffixes count from 1 and the channel arrays from 0: OUTP2 reaches its handler as
        // channel 1.
        const Call call{unit, match.channel - 1, match.choice, answers};
        return Refuse((this->*row.handler)(call));
    }
    return suffixFault ? ERR_HEADER_SUFFIX : ERR_UNDEFINED_HEADER;
}

int RemoteInstrument::Refuse(int error)
{
    if (error == 0 || IsCommandError(error))
        return error;
    // Execute stops at any code other than 0, so the error is queued here and hidden from it.
    errors_.Push(error);
    return 0;
}

int RemoteInstrument::Identify(const Call& call)
{
    call.answers.push_back(identity_);
    return 0;
}

int RemoteInstrument::SelfTest(const Call& call)
{
    // Calls OpenModule and not NeedModule, so a missing module gives the answer "1" and queues no
    // error.
    OpenModule();
    call.answers.push_back(ModuleIsOpen() ? "0" : "1");
    return 0;
}

int RemoteInstrument::OperationComplete(const Call& call)
{
    // Every earlier command has completed by the time the next one runs.
    if (call.unit.query)
        call.answers.push_back("1");
    else
        status_.SetEvents(ESR_OPC);
    return 0;
}

int RemoteInstrument::Wait(const Call&)
{
    return 0;
}

int RemoteInstrument::ClearStatus(const Call&)
{
    errors_.Clear();
    status_.ClearEvents();
    return 0;
}

int RemoteInstrument::EventStatus(const Call& call)
{
    call.answers.push_back(std::to_string(status_.TakeEvents()));
    return 0;
}

int RemoteInstrument::StatusByteQuery(const Call& call)
{
    // MAV: the client's unread output, or the answers of earlier queries in this line.
    call.answers.push_back(
        std::to_string(status_.StatusByte(errors_.Size() > 0, outputWaiting_ || !call.answers.empty())));
    return 0;
}

int RemoteInstrument::EventEnable(const Call& call)
{
    if (call.unit.query) {
        call.answers.push_back(std::to_string(status_.EventEnable()));
        return 0;
    }
    int64_t mask = 0;
    // The mask is read into a wider local and stored only after it is accepted, so a refused
    // parameter leaves the register as it was. The other mask commands work the same way.
    if (const int error = ReadMask(call.unit.params.front(), MAX_COMMON_REGISTER, mask); error != 0)
        return error;
    status_.SetEventEnable(static_cast<uint8_t>(mask));
    return 0;
}

int RemoteInstrument::ServiceRequestEnable(const Call& call)
{
    if (call.unit.query) {
        call.answers.push_back(std::to_string(status_.ServiceRequestEnable()));
        return 0;
    }
    int64_t mask = 0;
    if (const int error = ReadMask(call.unit.params.front(), MAX_COMMON_REGISTER, mask); error != 0)
        return error;
    status_.SetServiceRequestEnable(static_cast<uint8_t>(mask));
    return 0;
}

int RemoteInstrument::Reset(const Call&)
{
    // Failures on the module are queued inside, so this unit ends with 0 either way.
    ResetChannels();
    return 0;
}

int RemoteInstrument::SystemErrorNext(const Call& call)
{
    call.answers.push_back(errors_.Pop());
    return 0;
}

int RemoteInstrument::SystemErrorCount(const Call& call)
{
    call.answers.push_back(std::to_string(errors_.Size()));
    return 0;
}

int RemoteInstrument::SystemErrorAll(const Call& call)
{
    // With nothing queued, Pop supplies the text for an empty queue and the loop is skipped.
    // Otherwise entries are joined in the order they are popped, with a comma before each but the
    // first.
    std::string all = errors_.Size() > 0 ? "" : errors_.Pop();
    while (errors_.Size() > 0)
        all += (all.empty() ? "" : ",") + errors_.Pop();
    call.answers.push_back(all);
    return 0;
}

int RemoteInstrument::SystemVersion(const Call& call)
{
    call.answers.push_back("1999.0");
    return 0;
}

namespace {

// One handler serves both status groups; the alternative matched in the header picks the group.
StatusGroup GroupOf(const Call& call)
{
    return call.choice == 0 ? StatusGroup::Operation : StatusGroup::Questionable;
}

}  // namespace

int RemoteInstrument::StatusEvent(const Call& call)
{
    call.answers.push_back(std::to_string(status_.TakeGroupEvents(GroupOf(call))));
    return 0;
}

int RemoteInstrument::StatusCondition(const Call& call)
{
    call.answers.push_back(std::to_string(status_.Group(GroupOf(call)).condition));
    return 0;
}

int RemoteInstrument::StatusEnable(const Call& call)
{
    if (call.unit.query) {
        call.answers.push_back(std::to_string(status_.Group(GroupOf(call)).enable));
        return 0;
    }
    int64_t mask = 0;
    if (const int error = ReadMask(call.unit.params.front(), MAX_STATUS_REGISTER, mask); error != 0)
        return error;
    status_.SetGroupEnable(GroupOf(call), static_cast<uint16_t>(mask));
    return 0;
}

int RemoteInstrument::StatusPositive(const Call& call)
{
    if (call.unit.query) {
        call.answers.push_back(std::to_string(status_.Group(GroupOf(call)).positive));
        return 0;
    }
    int64_t mask = 0;
    if (const int error = ReadMask(call.unit.params.front(), MAX_STATUS_REGISTER, mask); error != 0)
        return error;
    status_.SetPositiveTransitions(GroupOf(call), static_cast<uint16_t>(mask));
    return 0;
}

int RemoteInstrument::StatusNegative(const Call& call)
{
    if (call.unit.query) {
        call.answers.push_back(std::to_string(status_.Group(GroupOf(call)).negative));
        return 0;
    }
    int64_t mask = 0;
    if (const int error = ReadMask(call.unit.params.front(), MAX_STATUS_REGISTER, mask); error != 0)
        return error;
    status_.SetNegativeTransitions(GroupOf(call), static_cast<uint16_t>(mask));
    return 0;
}

int RemoteInstrument::StatusPreset(const Call&)
{
    status_.Preset();
    return 0;
}

int RemoteInstrument::Frequency(const Call& call)
{
    const ChannelSetting& setting = model_.Channel(call.channel);
    if (call.unit.query) {
        int32_t named = 0;
        // A running sweep reports the rate its timer holds, not the stored setting. Adding half a
        // period before dividing rounds to the nearest hertz: if a period had 100 samples, a rate
        // of 4960 would give 5010 / 100 = 50, not 49.
        if (call.unit.params.empty() && runs_[call.channel].running)
            call.answers.push_back(std::to_string((runs_[call.channel].rate + SAMPLES_PER_PERIOD / 2) / SAMPLES_PER_PERIOD));
        else if (call.unit.params.empty())
            call.answers.push_back(std::to_string(setting.achieved));
        else if (NamedFrequency(call.unit.params.front(), named))
            call.answers.push_back(std::to_string(AchievedFrequency(named)));
        else
            return ERR_ILLEGAL_PARAMETER;
        return 0;
    }
    int64_t hertz = 0;
    if (const int error = ReadFrequency(call.unit.params.front(), hertz); error != 0)
        return error;
    // Coupled channels must change together, so this path bypasses ChangeChannel.
    if (coupled_)
        return SetCoupledFrequency(static_cast<int32_t>(hertz));
    ChannelSetting wanted = setting;
    wanted.frequency = static_cast<int32_t>(hertz);
    // A channel that is off is only stored, and its query answers with achieved, so the value has
    // to be worked out here and not left to the module.
    wanted.achieved = AchievedFrequency(wanted.frequency);
    return ChangeChannel(call.channel, wanted, false);
}

int RemoteInstrument::Function(const Call& call)
{
    const ChannelSetting& setting = model_.Channel(call.channel);
    if (call.unit.query) {
        for (const FunctionName& function : FUNCTION_NAMES)
            if (function.kind == setting.kind)
                call.answers.push_back(function.shortForm);
        return 0;
    }
    const Param& param = call.unit.params.front();
    // Tested before the name table, whose ARBITRARY row would also match but without handing the
    // model a table.
    if (IsCharacter(param, "ARBITRARY", "ARB")) {
        const SampleTable* table = tables_.Find(arbName_[call.channel]);
        if (table == nullptr)
            return ERR_SETTINGS_CONFLICT;  // no user table chosen for the channel
        // The table must reach the model first, since ChangeChannel may play the new kind at once.
        model_.SetUserTable(call.channel, *table);
        ChannelSetting wanted = setting;
        wanted.kind = WAVE_ARBITRARY;
        return ChangeChannel(call.channel, wanted, false);
    }
    for (const FunctionName& function : FUNCTION_NAMES) {
        if (IsCharacter(param, function.longForm, function.shortForm)) {
            ChannelSetting wanted = setting;
            wanted.kind = function.kind;
            return ChangeChannel(call.channel, wanted, false);
        }
    }
    return ERR_ILLEGAL_PARAMETER;
}

int RemoteInstrument::Output(const Call& call)
{
    const ChannelSetting& setting = model_.Channel(call.channel);
    if (call.unit.query) {
        call.answers.push_back(setting.output ? "1" : "0");
        return 0;
    }
    ChannelSetting wanted = setting;
    if (const int error = ReadBoolean(call.unit.params.front(), wanted.output); error != 0)
        return error;
    // Passing true for switching sends even OFF for a channel already off to the module, so the
    // command needs the module to be there.
    return ChangeChannel(call.channel, wanted, true);
}

// Returns 0 even when the module fails, because NeedModule and Apply have queued the error by
// then.
int RemoteInstrument::ChangeChannel(int32_t channel, const ChannelSetting& wanted, bool switching)
{
    if (!switching && !model_.Channel(channel).output) {
        model_.Store(channel, wanted);
        return 0;
    }
    if (!NeedModule())
        return 0;
    // The phase is the model's to play with; a call the module fails leaves it as it was.
    const ChannelSetting before = model_.Channel(channel);
    // Only the phase is stored ahead of the call, as Apply has no argument for it. Kind and
    // frequency go as arguments, so a sine stored at 1000 Hz is played with WAVE_SINE and 1000
    // when switched on, and with WAVE_STOP and 0 when switched off.
    ChannelSetting phased = before;
    phased.phase = wanted.phase;
    model_.Store(channel, phased);
    // Off takes the engine's stop path: at 0 Hz it only stops the channel and lowers its level.
    int32_t shown = wanted.output ? wanted.frequency : 0;
    if (!Apply(channel, wanted.output ? wanted.kind : WAVE_STOP, &shown))
        model_.Store(channel, before);
    return 0;
}

void RemoteInstrument::ResetChannels()
{
    coupled_ = false;
    swappedBlocks_ = false;
    for (int32_t channel = 0; channel < CHANNEL_COUNT; ++channel) {
        sweeps_[channel] = SweepSettings();
        runs_[channel].running = false;
    }
    // Defaults are stored before the module is asked for, so a reset without a module still resets
    // the settings. The old ones are kept for a stop that fails.
    ChannelSetting before[CHANNEL_COUNT] = {};
    for (int32_t channel = 0; channel < CHANNEL_COUNT; ++channel) {
        before[channel] = model_.Channel(channel);
        model_.Store(channel, DefaultChannelSetting());
    }
    if (!NeedModule())
        return;
    // A channel whose stop the module refuses stays as the module last had it.
    for (int32_t channel = 0; channel < CHANNEL_COUNT; ++channel) {
        int32_t off = 0;
        // If the link is lost on the first channel, Apply returns false for the second without
        // queuing another error, and both get their earlier settings back.
        if (!Apply(channel, WAVE_STOP, &off))
            model_.Store(channel, before[channel]);
    }
}

}  // namespace scpi
