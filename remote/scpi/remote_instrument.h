// The instrument a remote client talks to: the SCPI command tree over the two channels of the
// module, the IEEE 488.2 status registers and the instrument's one error queue. The channels and
// the module's handle are a ChannelModel: the instrument's own, or one it shares with the panel.
// Every channel change goes through the model (the engine's SetWaveOutput). An instrument with a
// model of its own opens the module as the panel opens it (ORTX_Open(0), then ORTX_Initialize)
// and closes it once at the end; one on a shared model never opens or closes the module, and
// commands that need it answer -241 while the model has none.
//
// Commands (suffix n = 1 or 2, none = 1; channel n is module channel n - 1), one row each in the
// command table (command_table.cpp) with a handler here:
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
#include "sweep.h"
#include "user_tables.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace scpi {

using ::ChannelSetting;

constexpr int SWEEP_TICK_MS = 5;
// Ticks asked for by SecondsToNextTick are at least this far apart, so a timer whose value
// changes more often holds the value of a moment at most this old.
constexpr double SWEEP_TICK_SPACING_S = 0.010;
// SecondsToNextTick never asks for a wait longer than this.
constexpr double SWEEP_LONGEST_WAIT_S = 0.1;

struct CommandRow;
struct Call;

// How the last attempt to open the module went.
enum class ModuleState { Open,
                         Refused,
                         InitializeFailed };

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
    // A panel change of a sweeping channel ends its sweep.
    void ModelChanged()
    {
        EndSweepsChangedElsewhere();
        UpdateConditions();
    }
    // Reports a line that went past the length limit (-223).
    void LineTooLong();
    // True when a program message unit of this header ("DATA:CAT?") names a command; runs
    // nothing and queues no error.
    bool Defines(std::string_view header) const;

    // The clock the sweeps are timed by, in seconds; a steady clock unless a test sets its own.
    void SetClock(std::function<double()> clock) { clock_ = std::move(clock); }
    // Brings the timer of every running sweep up to the present. The host calls it while
    // Sweeping(), never at the same time as another call: at least every SWEEP_TICK_MS, or when
    // SecondsToNextTick says.
    void Tick();
    bool Sweeping() const;
    // How long after now the next Tick is due: when the first running sweep's timer value next
    // changes, but no sooner than SWEEP_TICK_SPACING_S after the last Tick and no later than
    // SWEEP_LONGEST_WAIT_S from now; 0 when it is due already.
    double SecondsToNextTick() const;

    const ChannelSetting& Channel(int32_t channel) const { return model_.Channel(channel); }
    ErrorQueue& Errors() { return errors_; }
    const StatusRegisters& Status() const { return status_; }

private:
    // The command table: one row per command (command_table.cpp).
    static const std::vector<CommandRow>& Commands();
    // Runs one parsed unit; returns 0 or the command error that ends the line.
    int RunUnit(const ProgramUnit& unit, std::vector<std::string>& answers);
    // A handler's error: a command error is returned to end the line; any other is queued and
    // 0 returned, so only this unit ends.
    int Refuse(int error);

    // The command table's handlers: each returns 0 or the error its unit ends with.
    int Identify(const Call& call);
    int SelfTest(const Call& call);
    int OperationComplete(const Call& call);
    int Wait(const Call& call);
    int ClearStatus(const Call& call);
    int EventStatus(const Call& call);
    int StatusByteQuery(const Call& call);
    int EventEnable(const Call& call);
    int ServiceRequestEnable(const Call& call);
    int Reset(const Call& call);
    int SystemErrorNext(const Call& call);
    int SystemErrorCount(const Call& call);
    int SystemErrorAll(const Call& call);
    int SystemVersion(const Call& call);
    int StatusEvent(const Call& call);
    int StatusCondition(const Call& call);
    int StatusEnable(const Call& call);
    int StatusPositive(const Call& call);
    int StatusNegative(const Call& call);
    int StatusPreset(const Call& call);
    int Frequency(const Call& call);
    int Function(const Call& call);
    int Output(const Call& call);
    int DataArbitrary(const Call& call);
    int DataArbitraryDac(const Call& call);
    int DataCatalog(const Call& call);
    int DataDelete(const Call& call);
    int DataDeleteAll(const Call& call);
    int FunctionArbitrary(const Call& call);
    int ByteOrder(const Call& call);
    int Phase(const Call& call);
    int PhaseSynchronize(const Call& call);
    int FrequencyCouple(const Call& call);
    int SweepStart(const Call& call);
    int SweepStop(const Call& call);
    int SweepTime(const Call& call);
    int SweepSpacing(const Call& call);
    int SweepState(const Call& call);

    // Starts the sweeps that should run now and stops those that should not; a running sweep
    // whose channel this instrument just played again gets its timer back at once.
    void UpdateSweeps();
    // Ends the sweep of a channel someone else (the panel) changed.
    void EndSweepsChangedElsewhere();
    // Sets the channel's timer to the sweep's value now, if it holds another.
    void StepSweep(int32_t channel, double now);
    // The first moment from `now` at which the running sweep's value differs from what the
    // channel's timer holds (`now` itself when it differs already), within the present pass.
    double NextSweepChange(int32_t channel, double now) const;

    // Defines a table from its points (values, or codes with dac); plays it at once on every
    // channel that is on and plays it.
    int DefineTable(const Call& call, bool dac);
    // True when a channel plays, or would play when on, the named user table.
    bool TableInUse(const std::string& name) const;
    // Both channels at `hertz` as one: one DAStop of both, both timers, one DAStart of those on.
    int SetCoupledFrequency(int32_t hertz);

    // A channel's new setting: only stored while the output is off and the command does not
    // switch it; otherwise sent to the module, which must be there.
    int ChangeChannel(int32_t channel, const ChannelSetting& wanted, bool switching);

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
    std::string identity_;  // the *IDN? answer
    ModuleState lastOpen_ = ModuleState::Refused;
    int32_t lastOpenStatus_ = 0;
    StatusRegisters status_;
    ErrorQueue errors_{status_};
    bool outputWaiting_ = false;  // for the line being run
    std::vector<Mnemonic> path_;  // where a unit without a leading ':' starts
    UserTables tables_;
    std::string arbName_[CHANNEL_COUNT];  // each channel's user table for FUNC ARB, "" for none
    bool swappedBlocks_ = false;          // FORMat:BORDer SWAPped
    bool coupled_ = false;                // FREQuency:COUPle
    struct SweepRun {
        bool running = false;
        double started = 0.0;  // clock seconds when it started
        int32_t select = -1;   // the timer setting it holds; -1: not known
        int32_t count = 0;
        int32_t rate = 0;       // the rate that setting achieves
        uint32_t revision = 0;  // the channel's revision when this instrument last changed it
    };
    SweepSettings sweeps_[CHANNEL_COUNT];
    SweepRun runs_[CHANNEL_COUNT];
    double lastTick_ = 0.0;  // clock seconds
    std::function<double()> clock_;
};

}  // namespace scpi
