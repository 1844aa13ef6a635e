#include "remote_instrument.h"

#include "channel_output.h"
#include "wave_table.h"

#include <cmath>
#include <utility>

namespace scpi {

enum class Command { None, Frequency, Function, Output, SystemError, SystemVersion };

struct CommandNode {
    const char* longForm;
    const char* shortForm;
    bool optional;        // may be left out of a header
    bool channelSuffix;   // takes suffix 1 or 2 (the channel)
    Command command;      // what a header ending here runs
    std::vector<const CommandNode*> children;
};

namespace {

constexpr int32_t DEFAULT_FREQUENCY_HZ = 1000;
constexpr int32_t MIN_FREQUENCY_HZ = 1;

const CommandNode kCw{"CW", "CW", true, false, Command::Frequency, {}};
const CommandNode kFixed{"FIXED", "FIX", true, false, Command::Frequency, {}};
const CommandNode kFrequency{"FREQUENCY", "FREQ", false, false, Command::Frequency, {&kCw, &kFixed}};
const CommandNode kShape{"SHAPE", "SHAP", true, false, Command::Function, {}};
const CommandNode kFunction{"FUNCTION", "FUNC", false, false, Command::Function, {&kShape}};
const CommandNode kSource{"SOURCE", "SOUR", true, true, Command::None, {&kFrequency, &kFunction}};
const CommandNode kState{"STATE", "STAT", true, false, Command::Output, {}};
const CommandNode kOutput{"OUTPUT", "OUTP", false, true, Command::Output, {&kState}};
const CommandNode kNext{"NEXT", "NEXT", true, false, Command::SystemError, {}};
const CommandNode kError{"ERROR", "ERR", false, false, Command::SystemError, {&kNext}};
const CommandNode kVersion{"VERSION", "VERS", false, false, Command::SystemVersion, {}};
const CommandNode kSystem{"SYSTEM", "SYST", false, false, Command::None, {&kError, &kVersion}};
const CommandNode kRoot{"", "", false, false, Command::None, {&kSource, &kOutput, &kSystem}};

// Function names: long form, short form, the engine's wave kind. RAMP is the rising sawtooth.
struct FunctionName {
    const char* longForm;
    const char* shortForm;
    int32_t kind;
};
const FunctionName kFunctions[] = {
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
            const bool suffixOk = mnemonic.suffix < 0 || (child->channelSuffix && (mnemonic.suffix == 1 || mnemonic.suffix == 2));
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

// A <decimal numeric> frequency with its unit, or MIN/MAX/DEF, in whole hertz (rounded half
// away from zero). Returns 0 or the error to report.
int ReadFrequency(const Param& param, double& hertz)
{
    if (param.kind == ParamKind::Character) {
        if (Matches(param.text, "MINIMUM", "MIN"))
            hertz = MIN_FREQUENCY_HZ;
        else if (Matches(param.text, "MAXIMUM", "MAX"))
            hertz = MAX_FREQUENCY_HZ;
        else if (Matches(param.text, "DEFAULT", "DEF"))
            hertz = DEFAULT_FREQUENCY_HZ;
        else
            return ERR_ILLEGAL_PARAMETER;
        return 0;
    }
    if (param.kind != ParamKind::Number)
        return ERR_ILLEGAL_PARAMETER;
    double scale = 1.0;
    if (param.unit == "KHZ")
        scale = 1e3;
    else if (param.unit == "MHZ")   // SCPI reads MHZ as megahertz
        scale = 1e6;
    else if (!param.unit.empty() && param.unit != "HZ")
        return ERR_ILLEGAL_PARAMETER;
    hertz = std::round(param.number * scale);
    if (!std::isfinite(hertz) || hertz < MIN_FREQUENCY_HZ || hertz > MAX_FREQUENCY_HZ)
        return ERR_DATA_OUT_OF_RANGE;
    return 0;
}

}  // namespace

RemoteInstrument::RemoteInstrument(std::string version) : version_(std::move(version))
{
    Reset();
}

void RemoteInstrument::Reset()
{
    for (ChannelSetting& setting : channels_)
        setting = {WAVE_SINE, DEFAULT_FREQUENCY_HZ, AchievedFrequency(DEFAULT_FREQUENCY_HZ), false};
}

bool RemoteInstrument::OpenModule()
{
    if (handle_ != 0)
        return true;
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
    handle_ = handle;
    lastOpen_ = ModuleState::Open;
    lastOpenStatus_ = 0;
    return true;
}

void RemoteInstrument::CloseModule()
{
    if (handle_ == 0)
        return;
    ORTX_Close(handle_);
    handle_ = 0;
}

bool RemoteInstrument::NeedModule()
{
    if (OpenModule())
        return true;
    if (lastOpen_ == ModuleState::InitializeFailed)
        errors_.Push(ERR_HARDWARE, "ORTX_Initialize status " + std::to_string(lastOpenStatus_));
    else
        errors_.Push(ERR_HARDWARE_MISSING);
    return false;
}

bool RemoteInstrument::Apply(int32_t channel, int32_t kind, int32_t* frequency)
{
    const int32_t status = SetWaveOutput(handle_, channel, kind, frequency);
    if (status == 0)
        return true;
    errors_.Push(ERR_HARDWARE, "module status " + std::to_string(status));
    return false;
}

void RemoteInstrument::LineTooLong()
{
    errors_.Push(ERR_TOO_MUCH_DATA);
}

bool RemoteInstrument::Execute(std::string_view line, std::string& response)
{
    path_.clear();
    std::vector<std::string> answers;
    for (const std::string_view text : SplitUnits(line)) {
        ProgramUnit unit;
        int error = ParseUnit(text, unit);
        if (error == 0)
            error = RunUnit(unit, answers);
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
    const CommandNode& from = chain.empty() ? kRoot : *chain.back().node;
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

    switch (chain.back().node->command) {
    case Command::Frequency:
        return RunFrequency(channel, unit, answers);
    case Command::Function:
        return RunFunction(channel, unit, answers);
    case Command::Output:
        return RunOutput(channel, unit, answers);
    case Command::SystemError:
        if (!unit.query)
            return ERR_COMMAND;
        if (!unit.params.empty())
            return ERR_PARAMETER_NOT_ALLOWED;
        answers.push_back(errors_.Pop());
        return 0;
    case Command::SystemVersion:
        if (!unit.query)
            return ERR_COMMAND;
        if (!unit.params.empty())
            return ERR_PARAMETER_NOT_ALLOWED;
        answers.push_back("1999.0");
        return 0;
    case Command::None:
        break;
    }
    return ERR_UNDEFINED_HEADER;
}

int RemoteInstrument::RunCommon(const ProgramUnit& unit, std::vector<std::string>& answers)
{
    const std::string& name = unit.header.front().name;
    const bool setForm = name == "RST" || name == "CLS" || name == "OPC" || name == "WAI";
    const bool queryForm = name == "IDN" || name == "OPC" || name == "TST";
    if (!setForm && !queryForm)
        return ERR_UNDEFINED_HEADER;
    if (unit.query ? !queryForm : !setForm)
        return ERR_COMMAND;
    if (!unit.params.empty())
        return ERR_PARAMETER_NOT_ALLOWED;

    if (unit.query) {
        if (name == "IDN") {
            answers.push_back("Tavolin,TavolinRemote,0," + version_);
        } else if (name == "OPC") {
            answers.push_back("1");   // every command has completed when the next one runs
        } else {
            OpenModule();
            answers.push_back(ModuleIsOpen() ? "0" : "1");
        }
        return 0;
    }
    if (name == "RST") {
        bool wasOn[2] = {channels_[0].output, channels_[1].output};
        Reset();
        if (NeedModule()) {
            for (int32_t channel = 0; channel < 2; ++channel) {
                int32_t off = 0;
                if (!Apply(channel, WAVE_STOP, &off))
                    channels_[channel].output = wasOn[channel];
            }
        }
    } else if (name == "CLS") {
        errors_.Clear();
    }
    return 0;   // *OPC and *WAI: commands complete in order, nothing to wait for
}

int RemoteInstrument::RunFrequency(int32_t channel, const ProgramUnit& unit, std::vector<std::string>& answers)
{
    ChannelSetting& setting = channels_[channel];
    if (unit.query) {
        if (unit.params.size() > 1)
            return ERR_PARAMETER_NOT_ALLOWED;
        if (unit.params.empty()) {
            answers.push_back(std::to_string(setting.achieved));
            return 0;
        }
        const Param& which = unit.params.front();
        if (IsCharacter(which, "MINIMUM", "MIN"))
            answers.push_back(std::to_string(AchievedFrequency(MIN_FREQUENCY_HZ)));
        else if (IsCharacter(which, "MAXIMUM", "MAX"))
            answers.push_back(std::to_string(AchievedFrequency(MAX_FREQUENCY_HZ)));
        else if (IsCharacter(which, "DEFAULT", "DEF"))
            answers.push_back(std::to_string(AchievedFrequency(DEFAULT_FREQUENCY_HZ)));
        else
            errors_.Push(ERR_ILLEGAL_PARAMETER);
        return 0;
    }
    if (unit.params.empty())
        return ERR_MISSING_PARAMETER;
    if (unit.params.size() > 1)
        return ERR_PARAMETER_NOT_ALLOWED;
    double hertz = 0;
    if (const int error = ReadFrequency(unit.params.front(), hertz); error != 0) {
        errors_.Push(error);
        return 0;
    }
    const int32_t frequency = static_cast<int32_t>(hertz);
    if (!setting.output) {
        setting.frequency = frequency;
        setting.achieved = AchievedFrequency(frequency);
        return 0;
    }
    if (!NeedModule())
        return 0;
    int32_t shown = frequency;
    if (Apply(channel, setting.kind, &shown)) {
        setting.frequency = frequency;
        setting.achieved = shown;
    }
    return 0;
}

int RemoteInstrument::RunFunction(int32_t channel, const ProgramUnit& unit, std::vector<std::string>& answers)
{
    ChannelSetting& setting = channels_[channel];
    if (unit.query) {
        if (!unit.params.empty())
            return ERR_PARAMETER_NOT_ALLOWED;
        for (const FunctionName& function : kFunctions)
            if (function.kind == setting.kind)
                answers.push_back(function.shortForm);
        return 0;
    }
    if (unit.params.empty())
        return ERR_MISSING_PARAMETER;
    if (unit.params.size() > 1)
        return ERR_PARAMETER_NOT_ALLOWED;
    const FunctionName* chosen = nullptr;
    for (const FunctionName& function : kFunctions)
        if (IsCharacter(unit.params.front(), function.longForm, function.shortForm))
            chosen = &function;
    if (chosen == nullptr) {
        errors_.Push(ERR_ILLEGAL_PARAMETER);
        return 0;
    }
    if (!setting.output) {
        setting.kind = chosen->kind;
        return 0;
    }
    if (!NeedModule())
        return 0;
    int32_t shown = setting.frequency;
    if (Apply(channel, chosen->kind, &shown)) {
        setting.kind = chosen->kind;
        setting.achieved = shown;
    }
    return 0;
}

int RemoteInstrument::RunOutput(int32_t channel, const ProgramUnit& unit, std::vector<std::string>& answers)
{
    ChannelSetting& setting = channels_[channel];
    if (unit.query) {
        if (!unit.params.empty())
            return ERR_PARAMETER_NOT_ALLOWED;
        answers.push_back(setting.output ? "1" : "0");
        return 0;
    }
    if (unit.params.empty())
        return ERR_MISSING_PARAMETER;
    if (unit.params.size() > 1)
        return ERR_PARAMETER_NOT_ALLOWED;
    const Param& value = unit.params.front();
    bool on = false;
    if (IsCharacter(value, "ON", "ON") || (value.kind == ParamKind::Number && value.unit.empty() && value.number == 1.0)) {
        on = true;
    } else if (IsCharacter(value, "OFF", "OFF") || (value.kind == ParamKind::Number && value.unit.empty() && value.number == 0.0)) {
        on = false;
    } else {
        errors_.Push(ERR_ILLEGAL_PARAMETER);
        return 0;
    }
    if (!NeedModule())
        return 0;
    if (on) {
        int32_t shown = setting.frequency;
        if (Apply(channel, setting.kind, &shown)) {
            setting.output = true;
            setting.achieved = shown;
        }
    } else {
        // The engine's stop path: at 0 Hz it only stops the channel and lowers its level.
        int32_t off = 0;
        if (Apply(channel, WAVE_STOP, &off))
            setting.output = false;
    }
    return 0;
}

}  // namespace scpi
