#include "remote_instrument.h"

#include "channel_output.h"
#include "module_map.h"
#include "units.h"
#include "wave_table.h"

#include <cmath>
#include <utility>

namespace scpi {

enum class Command {
    None,
    Frequency,
    Function,
    Output,
    SystemError,
    SystemErrorCount,
    SystemErrorAll,
    SystemVersion,
    StatusEvent,
    StatusCondition,
    StatusEnable,
    StatusPositive,
    StatusNegative,
    StatusPreset,
};

struct CommandNode {
    const char* longForm;
    const char* shortForm;
    bool optional;        // may be left out of a header
    bool channelSuffix;   // takes suffix 1 or 2 (the channel)
    Command command;      // what a header ending here runs
    std::vector<const CommandNode*> children;
};

// A channel command: what its query answers (which: the query's parameter, if it has one), and
// how the parameter of its setting changes the channel; each returns 0 or the error to report.
// A switching command turns the output on or off, so it goes to the module even while off.
struct ChannelCommand {
    int (*answer)(const ChannelSetting& setting, const Param* which, std::vector<std::string>& answers);
    int (*change)(const Param& param, ChannelSetting& setting);
    bool switching;
};

namespace {

constexpr int64_t MAX_COMMON_REGISTER = 255;      // *ESE, *SRE
constexpr int64_t MAX_STATUS_REGISTER = 65535;    // bit 15 is taken and ignored

const CommandNode NODE_CW{"CW", "CW", true, false, Command::Frequency, {}};
const CommandNode NODE_FIXED{"FIXED", "FIX", true, false, Command::Frequency, {}};
const CommandNode NODE_FREQUENCY{"FREQUENCY", "FREQ", false, false, Command::Frequency, {&NODE_CW, &NODE_FIXED}};
const CommandNode NODE_SHAPE{"SHAPE", "SHAP", true, false, Command::Function, {}};
const CommandNode NODE_FUNCTION{"FUNCTION", "FUNC", false, false, Command::Function, {&NODE_SHAPE}};
const CommandNode NODE_SOURCE{"SOURCE", "SOUR", true, true, Command::None, {&NODE_FREQUENCY, &NODE_FUNCTION}};
const CommandNode NODE_STATE{"STATE", "STAT", true, false, Command::Output, {}};
const CommandNode NODE_OUTPUT{"OUTPUT", "OUTP", false, true, Command::Output, {&NODE_STATE}};
const CommandNode NODE_NEXT{"NEXT", "NEXT", true, false, Command::SystemError, {}};
const CommandNode NODE_COUNT{"COUNT", "COUN", false, false, Command::SystemErrorCount, {}};
const CommandNode NODE_ALL{"ALL", "ALL", false, false, Command::SystemErrorAll, {}};
const CommandNode NODE_ERROR{"ERROR", "ERR", false, false, Command::SystemError, {&NODE_NEXT, &NODE_COUNT, &NODE_ALL}};
const CommandNode NODE_VERSION{"VERSION", "VERS", false, false, Command::SystemVersion, {}};
const CommandNode NODE_SYSTEM{"SYSTEM", "SYST", false, false, Command::None, {&NODE_ERROR, &NODE_VERSION}};
const CommandNode NODE_EVENT{"EVENT", "EVEN", true, false, Command::StatusEvent, {}};
const CommandNode NODE_CONDITION{"CONDITION", "COND", false, false, Command::StatusCondition, {}};
const CommandNode NODE_ENABLE{"ENABLE", "ENAB", false, false, Command::StatusEnable, {}};
const CommandNode NODE_POSITIVE{"PTRANSITION", "PTR", false, false, Command::StatusPositive, {}};
const CommandNode NODE_NEGATIVE{"NTRANSITION", "NTR", false, false, Command::StatusNegative, {}};
const CommandNode NODE_OPERATION{"OPERATION", "OPER", false, false, Command::StatusEvent,
                             {&NODE_EVENT, &NODE_CONDITION, &NODE_ENABLE, &NODE_POSITIVE, &NODE_NEGATIVE}};
const CommandNode NODE_QUESTIONABLE{"QUESTIONABLE", "QUES", false, false, Command::StatusEvent,
                                {&NODE_EVENT, &NODE_CONDITION, &NODE_ENABLE, &NODE_POSITIVE, &NODE_NEGATIVE}};
const CommandNode NODE_PRESET{"PRESET", "PRES", false, false, Command::StatusPreset, {}};
const CommandNode NODE_STATUS{"STATUS", "STAT", false, false, Command::None, {&NODE_OPERATION, &NODE_QUESTIONABLE, &NODE_PRESET}};
const CommandNode NODE_ROOT{"", "", false, false, Command::None, {&NODE_SOURCE, &NODE_OUTPUT, &NODE_SYSTEM, &NODE_STATUS}};

// The forms a command has, and its parameters: a setting takes exactly setParams, a query at
// most queryParams.
struct Forms {
    bool set;
    bool query;
    std::size_t setParams;
    std::size_t queryParams;
};
constexpr Forms SET_ONLY{true, false, 0, 0};
constexpr Forms QUERY_ONLY{false, true, 0, 0};
constexpr Forms SET_OR_QUERY{true, true, 0, 0};
constexpr Forms ONE_VALUE{true, true, 1, 0};          // set to one parameter, or asked
constexpr Forms RANGED_VALUE{true, true, 1, 1};    // asked also for MIN, MAX or DEF

Forms FormsOf(Command command)
{
    switch (command) {
    case Command::Frequency:
        return RANGED_VALUE;
    case Command::Function:
    case Command::Output:
    case Command::StatusEnable:
    case Command::StatusPositive:
    case Command::StatusNegative:
        return ONE_VALUE;
    case Command::StatusPreset:
        return SET_ONLY;
    case Command::SystemError:
    case Command::SystemErrorCount:
    case Command::SystemErrorAll:
    case Command::SystemVersion:
    case Command::StatusEvent:
    case Command::StatusCondition:
    case Command::None:
        break;
    }
    return QUERY_ONLY;
}

// Returns 0 when the unit is a form its command has, with parameters it takes; else the error.
int CheckForms(const Forms& forms, const ProgramUnit& unit)
{
    if (unit.query ? !forms.query : !forms.set)
        return ERR_COMMAND;
    if (!unit.query && unit.params.size() < forms.setParams)
        return ERR_MISSING_PARAMETER;
    if (unit.params.size() > (unit.query ? forms.queryParams : forms.setParams))
        return ERR_PARAMETER_NOT_ALLOWED;
    return 0;
}

// The common commands and the forms each has.
enum class Common { Cls, Ese, Esr, Idn, Opc, Rst, Sre, Stb, Tst, Wai };
struct CommonCommand {
    const char* name;
    Common which;
    Forms forms;
};
const CommonCommand COMMON_COMMANDS[] = {
    {"CLS", Common::Cls, SET_ONLY},    {"ESE", Common::Ese, ONE_VALUE},      {"ESR", Common::Esr, QUERY_ONLY},
    {"IDN", Common::Idn, QUERY_ONLY},  {"OPC", Common::Opc, SET_OR_QUERY}, {"RST", Common::Rst, SET_ONLY},
    {"SRE", Common::Sre, ONE_VALUE},      {"STB", Common::Stb, QUERY_ONLY},  {"TST", Common::Tst, QUERY_ONLY},
    {"WAI", Common::Wai, SET_ONLY},
};

// Function names: long form, short form, the engine's wave kind. RAMP is the rising sawtooth.
struct FunctionName {
    const char* longForm;
    const char* shortForm;
    int32_t kind;
};
const FunctionName FUNCTION_NAMES[] = {
    {"SINUSOID", "SIN", WAVE_SINE},
    {"SQUARE", "SQU", WAVE_SQUARE},
    {"RAMP", "RAMP", WAVE_SAWTOOTH},
    {"TRIANGLE", "TRI", WAVE_TRIANGLE},
};

bool Matches(const std::string& word, const char* longForm, const char* shortForm)
{
    return word == longForm || word == shortForm;
}

bool IsCharacter(const Param& param, const char* longForm, const char* shortForm)
{
    return param.kind == ParamKind::Character && Matches(param.text, longForm, shortForm);
}

// Finds the command a header names, starting below `node`; fills chain with the nodes passed.
// suffixFault is set when a node matched by name but not by suffix.
bool Resolve(const CommandNode& node, const std::vector<Mnemonic>& header, std::size_t index,
             std::vector<PathStep>& chain, bool& suffixFault)
{
    if (index == header.size())
        return node.command != Command::None;
    const Mnemonic& mnemonic = header[index];
    for (const CommandNode* child : node.children) {
        if (Matches(mnemonic.name, child->longForm, child->shortForm)) {
            const bool suffixOk = mnemonic.suffix < 0 || (child->channelSuffix && mnemonic.suffix >= 1 && mnemonic.suffix <= CHANNEL_COUNT);
            if (!suffixOk) {
                suffixFault = true;
            } else {
                chain.push_back({child, mnemonic.suffix < 0 ? 1 : mnemonic.suffix, true});
                if (Resolve(*child, header, index + 1, chain, suffixFault))
                    return true;
                chain.pop_back();
            }
        }
        if (child->optional) {
            chain.push_back({child, 1, false});
            if (Resolve(*child, header, index, chain, suffixFault))
                return true;
            chain.pop_back();
        }
    }
    return false;
}

// MIN, MAX or DEF as the frequency it names; false for any other parameter.
bool NamedFrequency(const Param& param, int32_t& hertz)
{
    if (IsCharacter(param, "MINIMUM", "MIN"))
        hertz = MIN_FREQUENCY_HZ;
    else if (IsCharacter(param, "MAXIMUM", "MAX"))
        hertz = MAX_FREQUENCY_HZ;
    else if (IsCharacter(param, "DEFAULT", "DEF"))
        hertz = DEFAULT_FREQUENCY_HZ;
    else
        return false;
    return true;
}

// A frequency with its suffix, or MIN/MAX/DEF, in whole hertz (rounded half away from zero).
// Returns 0 or the error to report.
int ReadFrequency(const Param& param, int64_t& hertz)
{
    if (int32_t named = 0; NamedFrequency(param, named)) {
        hertz = named;
        return 0;
    }
    double value = 0.0;
    if (const int error = ReadNumeric(param, Unit::Hertz, value); error != 0)
        return error;
    return RoundInRange(value, MIN_FREQUENCY_HZ, MAX_FREQUENCY_HZ, hertz);
}

// ON, OFF, or a number that rounds to zero (OFF) or anything else (ON).
int ReadBoolean(const Param& param, bool& on)
{
    if (IsCharacter(param, "ON", "ON") || IsCharacter(param, "OFF", "OFF")) {
        on = param.text == "ON";
        return 0;
    }
    double value = 0.0;
    if (const int error = ReadNumeric(param, Unit::None, value); error != 0)
        return (error == ERR_DATA_TYPE && param.kind == ParamKind::Character) ? ERR_ILLEGAL_PARAMETER : error;
    if (!std::isfinite(value))
        return ERR_DATA_OUT_OF_RANGE;
    on = std::round(value) != 0.0;
    return 0;
}

// A register mask 0..highest, rounded; returns 0 or the error to report.
int ReadMask(const Param& param, int64_t highest, int64_t& mask)
{
    double value = 0.0;
    if (const int error = ReadNumeric(param, Unit::None, value); error != 0)
        return error;
    return RoundInRange(value, 0, highest, mask);
}

// Command errors end the line; the others are queued and end only their unit.
bool IsCommandError(int code)
{
    return code <= -100 && code > -200;
}

int AnswerFrequency(const ChannelSetting& setting, const Param* which, std::vector<std::string>& answers)
{
    int32_t named = 0;
    if (which == nullptr)
        answers.push_back(std::to_string(setting.achieved));
    else if (NamedFrequency(*which, named))
        answers.push_back(std::to_string(AchievedFrequency(named)));
    else
        return ERR_ILLEGAL_PARAMETER;
    return 0;
}

int ChangeFrequency(const Param& param, ChannelSetting& setting)
{
    int64_t hertz = 0;
    if (const int error = ReadFrequency(param, hertz); error != 0)
        return error;
    setting.frequency = static_cast<int32_t>(hertz);
    setting.achieved = AchievedFrequency(setting.frequency);
    return 0;
}

int AnswerFunction(const ChannelSetting& setting, const Param*, std::vector<std::string>& answers)
{
    for (const FunctionName& function : FUNCTION_NAMES)
        if (function.kind == setting.kind)
            answers.push_back(function.shortForm);
    return 0;
}

int ChangeFunction(const Param& param, ChannelSetting& setting)
{
    if (param.kind != ParamKind::Character)
        return ERR_DATA_TYPE;
    for (const FunctionName& function : FUNCTION_NAMES) {
        if (IsCharacter(param, function.longForm, function.shortForm)) {
            setting.kind = function.kind;
            return 0;
        }
    }
    return ERR_ILLEGAL_PARAMETER;
}

int AnswerOutput(const ChannelSetting& setting, const Param*, std::vector<std::string>& answers)
{
    answers.push_back(setting.output ? "1" : "0");
    return 0;
}

int ChangeOutput(const Param& param, ChannelSetting& setting)
{
    return ReadBoolean(param, setting.output);
}

const ChannelCommand FREQUENCY_COMMAND{AnswerFrequency, ChangeFrequency, false};
const ChannelCommand FUNCTION_COMMAND{AnswerFunction, ChangeFunction, false};
const ChannelCommand OUTPUT_COMMAND{AnswerOutput, ChangeOutput, true};

}  // namespace

RemoteInstrument::RemoteInstrument(std::string version)
    : model_(ownModel_), identity_("Tavolin,TavolinRemote,0," + std::move(version))
{
    status_.StartCondition(StatusGroup::Operation, OperationCondition());
    status_.StartCondition(StatusGroup::Questionable, QuestionableCondition());
}

RemoteInstrument::RemoteInstrument(ChannelModel& channels, std::string product, std::string version)
    : model_(channels), identity_("Tavolin," + std::move(product) + ",0," + std::move(version))
{
    status_.StartCondition(StatusGroup::Operation, OperationCondition());
    status_.StartCondition(StatusGroup::Questionable, QuestionableCondition());
}

uint16_t RemoteInstrument::OperationCondition() const
{
    return static_cast<uint16_t>((model_.Channel(0).output ? OPER_OUTPUT1_ON : 0) |
                                 (model_.Channel(1).output ? OPER_OUTPUT2_ON : 0));
}

uint16_t RemoteInstrument::QuestionableCondition() const
{
    return ModuleIsOpen() ? 0 : QUES_MODULE_NOT_OPEN;
}

void RemoteInstrument::UpdateConditions()
{
    if (model_.Handle() == 0)
        lostHandle_ = 0;    // the owner let the lost module go; what it opens next is good
    status_.SetCondition(StatusGroup::Operation, OperationCondition());
    status_.SetCondition(StatusGroup::Questionable, QuestionableCondition());
}

uint8_t RemoteInstrument::StatusByte(bool messageAvailable)
{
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
        lastOpen_ = ModuleState::Refused;
        lastOpenStatus_ = 0;
        return false;
    }
    const int32_t status = ORTX_Initialize(handle);
    if (status != 0) {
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
    if (!OwnsModule() || ownHandle_ == 0)
        return;
    ORTX_Close(ownHandle_);
    ownHandle_ = 0;
    UpdateConditions();
}

bool RemoteInstrument::NeedModule()
{
    if (OpenModule())
        return true;
    if (OwnsModule() && lastOpen_ == ModuleState::InitializeFailed)
        errors_.Push(ERR_HARDWARE, "ORTX_Initialize status " + std::to_string(lastOpenStatus_));
    else
        errors_.Push(ERR_HARDWARE_MISSING);
    return false;
}

bool RemoteInstrument::Apply(int32_t channel, int32_t kind, int32_t* frequency)
{
    if (!ModuleIsOpen())
        return false;   // found gone by an earlier call of this command, which said so
    const int32_t status = model_.Play(channel, kind, frequency);
    if (status == 0)
        return true;
    if (!LinkGone(status)) {
        errors_.Push(ERR_HARDWARE, "module status " + std::to_string(status));
        return false;
    }
    if (OwnsModule()) {
        ORTX_Close(ownHandle_);     // lets the library drop its end; the module is gone anyway
        ownHandle_ = 0;
    } else {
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
    std::vector<PathStep> chain;
    bool suffixFault = false;
    return Resolve(NODE_ROOT, unit.header, 0, chain, suffixFault);
}

void RemoteInstrument::LineTooLong()
{
    errors_.Push(ERR_TOO_MUCH_DATA);
}

bool RemoteInstrument::Execute(std::string_view line, std::string& response, bool outputWaiting)
{
    path_.clear();
    outputWaiting_ = outputWaiting;
    UpdateConditions();
    std::vector<std::string> answers;
    for (const std::string_view text : SplitUnits(line)) {
        ProgramUnit unit;
        int error = ParseUnit(text, unit);
        if (error == 0)
            error = RunUnit(unit, answers);
        UpdateConditions();
        if (error != 0) {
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
    if (unit.common)
        return RunCommon(unit, answers);

    std::vector<PathStep> chain;
    if (!unit.rooted)
        chain = path_;
    const std::size_t start = chain.size();
    bool suffixFault = false;
    const CommandNode& from = chain.empty() ? NODE_ROOT : *chain.back().node;
    if (!Resolve(from, unit.header, 0, chain, suffixFault))
        return suffixFault ? ERR_HEADER_SUFFIX : ERR_UNDEFINED_HEADER;

    // The next unit continues at the last written node's parent, without optional nodes that
    // were only implied at its end.
    std::size_t keep = start;
    for (std::size_t i = start; i < chain.size(); ++i)
        if (chain[i].entered)
            keep = i;
    while (keep > 0 && !chain[keep - 1].entered)
        --keep;
    path_.assign(chain.begin(), chain.begin() + static_cast<std::ptrdiff_t>(keep));

    int32_t channel = 0;
    for (const PathStep& step : chain)
        if (step.node->channelSuffix)
            channel = step.suffix - 1;

    const CommandNode& node = *chain.back().node;
    if (node.command == Command::None)
        return ERR_UNDEFINED_HEADER;
    if (const int error = CheckForms(FormsOf(node.command), unit); error != 0)
        return error;
    switch (node.command) {
    case Command::Frequency:
        return RunChannel(FREQUENCY_COMMAND, channel, unit, answers);
    case Command::Function:
        return RunChannel(FUNCTION_COMMAND, channel, unit, answers);
    case Command::Output:
        return RunChannel(OUTPUT_COMMAND, channel, unit, answers);
    case Command::SystemError:
    case Command::SystemErrorCount:
    case Command::SystemErrorAll:
        return RunSystemError(node, answers);
    case Command::SystemVersion:
        answers.push_back("1999.0");
        return 0;
    case Command::StatusEvent:
    case Command::StatusCondition:
    case Command::StatusEnable:
    case Command::StatusPositive:
    case Command::StatusNegative:
    case Command::StatusPreset:
        return RunStatus(chain, unit, answers);
    case Command::None:
        break;
    }
    return ERR_UNDEFINED_HEADER;
}

int RemoteInstrument::RunSystemError(const CommandNode& node, std::vector<std::string>& answers)
{
    if (node.command == Command::SystemErrorCount) {
        answers.push_back(std::to_string(errors_.Size()));
    } else if (node.command == Command::SystemErrorAll && errors_.Size() > 0) {
        std::string all;
        while (errors_.Size() > 0)
            all += (all.empty() ? "" : ",") + errors_.Pop();
        answers.push_back(all);
    } else {
        answers.push_back(errors_.Pop());
    }
    return 0;
}

int RemoteInstrument::RunStatus(const std::vector<PathStep>& chain, const ProgramUnit& unit,
                                std::vector<std::string>& answers)
{
    const Command command = chain.back().node->command;
    if (command == Command::StatusPreset) {
        status_.Preset();
        return 0;
    }
    StatusGroup group = StatusGroup::Operation;
    for (const PathStep& step : chain)
        if (step.node == &NODE_QUESTIONABLE)
            group = StatusGroup::Questionable;
    const StatusRegister& reg = status_.Group(group);

    if (unit.query) {
        uint16_t value = 0;
        switch (command) {
        case Command::StatusEvent:     value = status_.TakeGroupEvents(group); break;
        case Command::StatusCondition: value = reg.condition; break;
        case Command::StatusEnable:    value = reg.enable; break;
        case Command::StatusPositive:  value = reg.positive; break;
        default:                       value = reg.negative; break;
        }
        answers.push_back(std::to_string(value));
        return 0;
    }
    int64_t mask = 0;
    if (const int error = ReadMask(unit.params.front(), MAX_STATUS_REGISTER, mask); error != 0)
        return Refuse(error);
    const uint16_t bits = static_cast<uint16_t>(mask);
    if (command == Command::StatusEnable)
        status_.SetGroupEnable(group, bits);
    else if (command == Command::StatusPositive)
        status_.SetPositiveTransitions(group, bits);
    else
        status_.SetNegativeTransitions(group, bits);
    return 0;
}

int RemoteInstrument::RunCommon(const ProgramUnit& unit, std::vector<std::string>& answers)
{
    const std::string& name = unit.header.front().name;
    const CommonCommand* command = nullptr;
    for (const CommonCommand& candidate : COMMON_COMMANDS)
        if (name == candidate.name)
            command = &candidate;
    if (command == nullptr)
        return ERR_UNDEFINED_HEADER;
    if (const int error = CheckForms(command->forms, unit); error != 0)
        return error;

    switch (command->which) {
    case Common::Idn:
        answers.push_back(identity_);
        break;
    case Common::Tst:
        OpenModule();
        answers.push_back(ModuleIsOpen() ? "0" : "1");
        break;
    case Common::Opc:
        // Every earlier command has completed by the time the next one runs.
        if (unit.query)
            answers.push_back("1");
        else
            status_.SetEvents(ESR_OPC);
        break;
    case Common::Wai:
        break;
    case Common::Cls:
        errors_.Clear();
        status_.ClearEvents();
        break;
    case Common::Esr:
        answers.push_back(std::to_string(status_.TakeEvents()));
        break;
    case Common::Stb:
        // MAV: the client's unread output, or the answers of earlier queries in this line.
        answers.push_back(std::to_string(status_.StatusByte(errors_.Size() > 0, outputWaiting_ || !answers.empty())));
        break;
    case Common::Ese:
    case Common::Sre: {
        const bool ese = command->which == Common::Ese;
        if (unit.query) {
            answers.push_back(std::to_string(ese ? status_.EventEnable() : status_.ServiceRequestEnable()));
            break;
        }
        int64_t mask = 0;
        if (const int error = ReadMask(unit.params.front(), MAX_COMMON_REGISTER, mask); error != 0)
            return Refuse(error);
        if (ese)
            status_.SetEventEnable(static_cast<uint8_t>(mask));
        else
            status_.SetServiceRequestEnable(static_cast<uint8_t>(mask));
        break;
    }
    case Common::Rst:
        ResetChannels();
        break;
    }
    return 0;
}

void RemoteInstrument::ResetChannels()
{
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
        if (!Apply(channel, WAVE_STOP, &off))
            model_.Store(channel, before[channel]);
    }
}

int RemoteInstrument::RunChannel(const ChannelCommand& command, int32_t channel, const ProgramUnit& unit,
                                 std::vector<std::string>& answers)
{
    const ChannelSetting& setting = model_.Channel(channel);
    if (unit.query) {
        const Param* which = unit.params.empty() ? nullptr : &unit.params.front();
        if (const int error = command.answer(setting, which, answers); error != 0)
            return Refuse(error);
        return 0;
    }
    ChannelSetting wanted = setting;
    if (const int error = command.change(unit.params.front(), wanted); error != 0)
        return Refuse(error);
    if (!command.switching && !setting.output) {
        model_.Store(channel, wanted);
        return 0;
    }
    if (!NeedModule())
        return 0;
    // Off takes the engine's stop path: at 0 Hz it only stops the channel and lowers its level.
    int32_t shown = wanted.output ? wanted.frequency : 0;
    Apply(channel, wanted.output ? wanted.kind : WAVE_STOP, &shown);
    return 0;
}

int RemoteInstrument::Refuse(int error)
{
    if (IsCommandError(error))
        return error;
    errors_.Push(error);
    return 0;
}

}  // namespace scpi
