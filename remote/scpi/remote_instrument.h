// The instrument a remote client talks to: the SCPI command tree over the two channels of the
// module, the IEEE 488.2 status registers and the instrument's one error queue. The channels and
// the module's handle are a ChannelModel: the instrument's own, or one it shares with the panel.
// Every channel change goes through the model (the engine's SetWaveOutput). An instrument with a
// model of its own opens the module as the panel opens it (ORTX_Open(0), then ORTX_Initialize)
// and closes it once at the end; one on a shared model never opens or closes the module, and
// commands that need it answer -241 while the model has none.
//
// Commands (suffix n = 1 or 2, none = 1; channel n is module channel n - 1):
//   *IDN? *RST *CLS *OPC *OPC? *WAI *TST? *ESR? *ESE *ESE? *SRE *SRE? *STB?
//   SYSTem:ERRor[:NEXT]?  SYSTem:ERRor:COUNt?  SYSTem:ERRor:ALL?  SYSTem:VERSion?
//   STATus:OPERation|QUEStionable[:EVENt]?  :CONDition?  :ENABle  :PTRansition  :NTRansition  and ?
//   STATus:PRESet
//   [SOURce[n]]:FUNCtion[:SHAPe] SINusoid|SQUare|RAMP|TRIangle       and ?
//   [SOURce[n]]:FREQuency[:CW|:FIXed] <numeric>[suffix]|MINimum|MAXimum|DEFault   and ? [MIN|MAX|DEF]
//   OUTPut[n][:STATe] ON|OFF|<numeric>                                 and ?
// While a channel's output is on, a new function or frequency goes to the module at once; while
// it is off both are only stored, and OUTPut ON applies them. A setting the module refuses is
// not taken: queries report what the module was last successfully told, and for a channel that
// is off, the stored setting (the frequency as the module's timer would give it).
// Condition bits: OPERation 8 and 9 while output 1 and 2 are on, QUEStionable 8 while the module
// is not open.
//
// Units run in order; a command error (-1xx) drops the rest of its line, an execution error
// (-2xx) drops only its own unit. Not thread-safe: the caller runs one call at a time, and every
// client of every transport shares this one instrument (registers, error queue, channels).
//
// What a transport uses:
//   bool Execute(std::string_view line, std::string& response, bool outputWaiting = false);
//       outputWaiting: the calling client still has unread responses (MAV for *STB? in the line).
//   uint8_t StatusByte(bool messageAvailable);
//       the status byte as a serial poll (VXI-11 device_readstb) reads it, with MAV as given.
//   ErrorQueue& Errors();   e.g. Errors().Push(ERR_QUERY_UNTERMINATED): -420 in the queue, QYE in
//       *ESR?. Every Push sets its class's event bit.
//   A device clear needs nothing from the instrument: a line runs to its end before the next
//   call and no *OPC is ever left pending; the transport drops its unread input and output.
//   The registers and the error queue survive it, as IEEE 488.2 has it.
#pragma once

#include "channel_model.h"
#include "error_queue.h"
#include "ortx.h"
#include "program_parser.h"
#include "status_registers.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace scpi {

using ::ChannelSetting;

struct CommandNode;
struct ChannelCommand;

// One node on the way to a command, with the numeric suffix it was given (or implied).
struct PathStep {
    const CommandNode* node;
    int suffix;
    bool entered;   // written in the header, not implied as an optional node
};

// How the last attempt to open the module went.
enum class ModuleState { Open, Refused, InitializeFailed };

class RemoteInstrument {
public:
    // version is the program's, as *IDN? reports it ("Tavolin,TavolinRemote,0,<version>").
    // The instrument has a model of its own and opens the module when a command needs it.
    explicit RemoteInstrument(std::string version);
    // On the channels of a model another owner opens and closes (the panel); *IDN? reports
    // "Tavolin,<product>,0,<version>".
    RemoteInstrument(ChannelModel& channels, std::string product, std::string version);
    RemoteInstrument(const RemoteInstrument&) = delete;
    RemoteInstrument& operator=(const RemoteInstrument&) = delete;

    // Opens the module if it is not open: ORTX_Open(0), then ORTX_Initialize; a module that
    // fails to initialise is closed again. Returns true when it is open. On a shared model it
    // only tells whether the owner has the module open.
    bool OpenModule();
    // Closes the module if it is open (ORTX_Close, once); nothing on a shared model.
    void CloseModule();
    // Open, and its link not found gone (see LinkGone).
    bool ModuleIsOpen() const { return model_.Handle() != 0 && model_.Handle() != lostHandle_; }
    ModuleState LastOpen() const { return lastOpen_; }
    int32_t LastOpenStatus() const { return lastOpenStatus_; }

    // Runs one program message line; returns true and the response (without a terminator,
    // several answers joined by ';') when the line asked at least one answered query.
    // outputWaiting tells that the client has responses it has not read yet.
    bool Execute(std::string_view line, std::string& response, bool outputWaiting = false);
    // The status byte with MAV as the transport knows it; MSS set when an enabled bit is.
    uint8_t StatusByte(bool messageAvailable);
    // The owner of a shared model changed it (a channel, or the module opened or closed): the
    // condition registers take it now, so its transitions reach the event registers.
    void ModelChanged() { UpdateConditions(); }
    // Reports a line that went past the length limit (-223).
    void LineTooLong();
    // True when a program message unit of this header ("DATA:CAT?") names a command; runs
    // nothing and queues no error.
    bool Defines(std::string_view header) const;

    const ChannelSetting& Channel(int32_t channel) const { return model_.Channel(channel); }
    ErrorQueue& Errors() { return errors_; }
    const StatusRegisters& Status() const { return status_; }

private:
    // Runs one parsed unit; returns 0 or the command error that ends the line.
    int RunUnit(const ProgramUnit& unit, std::vector<std::string>& answers);
    int RunCommon(const ProgramUnit& unit, std::vector<std::string>& answers);
    // These three run a unit RunUnit has checked against its command's forms.
    // A channel's query, or its setting: only stored while the output is off and the command
    // does not switch it; otherwise sent to the module, which must be there.
    int RunChannel(const ChannelCommand& command, int32_t channel, const ProgramUnit& unit,
                   std::vector<std::string>& answers);
    int RunStatus(const std::vector<PathStep>& chain, const ProgramUnit& unit, std::vector<std::string>& answers);
    int RunSystemError(const CommandNode& node, std::vector<std::string>& answers);
    // A parameter's error: a command error is returned to end the line; any other is queued and
    // 0 returned, so only this unit ends.
    int Refuse(int error);

    // Brings the condition registers up to the channels and the module as they are now.
    void UpdateConditions();
    uint16_t OperationCondition() const;
    uint16_t QuestionableCondition() const;

    // *RST: defaults on both channels, each stopped on the module.
    void ResetChannels();
    // Opens the module for a command that needs it; pushes -241 (or -240) when it cannot.
    bool NeedModule();
    // SetWaveOutput on a channel; pushes -240 with the status when it fails, or -241 when the
    // link to the module is gone: then the module is let go (its handle closed, or on a shared
    // model taken as closed until its owner opens it again), to be opened again when needed.
    bool Apply(int32_t channel, int32_t kind, int32_t* frequency);
    // True when this instrument opens the module itself; false on a model its owner shares.
    bool OwnsModule() const { return &model_ == &ownModel_; }

    DeviceHandle ownHandle_ = 0;   // the module this instrument opens itself
    DeviceHandle lostHandle_ = 0;  // a shared model's handle whose link was found gone
    ChannelModel ownModel_{ownHandle_};
    ChannelModel& model_;
    std::string identity_;   // the *IDN? answer
    ModuleState lastOpen_ = ModuleState::Refused;
    int32_t lastOpenStatus_ = 0;
    StatusRegisters status_;
    ErrorQueue errors_{status_};
    bool outputWaiting_ = false;   // for the line being run
    std::vector<PathStep> path_;   // where a unit without a leading ':' starts
};

}  // namespace scpi
