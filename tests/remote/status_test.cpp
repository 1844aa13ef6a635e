// The status model: transition filters on their own, then through the instrument the event
// bits each class of error sets, *ESR?/*ESE/*SRE/*STB?, the OPERation and QUEStionable groups
// fed by the outputs and the module, *CLS and STATus:PRESet, and SYSTem:ERRor:COUNt?/ALL?.
#include "instrument_fixture.h"
#include "status_registers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace scpi;

// Works on StatusRegisters directly, without an instrument: an old condition, two filters and a
// new condition go in, and the latched event bits must match the row. A rising bit latches if the
// positive mask has it, a falling one if the negative mask does. With positive 0x100 and negative
// 0x200, going from 0x200 to 0x100 raises bit 8 and drops bit 9, so both latch and the event is
// 0x300.
TEST(StatusRegistersTest, TransitionFiltersDecideWhichConditionChangesLatch)
{
    struct Row {
        uint16_t positive;
        uint16_t negative;
        uint16_t from;
        uint16_t to;
        uint16_t event;
    };
    const Row rows[] = {
        {0x7FFF, 0, 0x000, 0x300, 0x300},  // preset: rising edges only
        {0x7FFF, 0, 0x300, 0x000, 0x000},
        {0x7FFF, 0, 0x100, 0x300, 0x200},  // a bit that stays set is no new event
        {0, 0x7FFF, 0x300, 0x100, 0x200},  // falling edges only
        {0, 0x7FFF, 0x000, 0x100, 0x000},
        {0x100, 0x200, 0x200, 0x100, 0x300},
        {0x7FFF, 0x7FFF, 0x100, 0x200, 0x300},
        {0, 0, 0x000, 0x300, 0x000},
        {0x7FFF, 0, 0x000, 0x8100, 0x100},  // bit 15 is no condition
    };
    for (const Row& row : rows) {
        StatusRegisters status;
        // StartCondition sets the old state without latching it. If it latched, the row 0x100 to
        // 0x300 would show 0x300 instead of 0x200.
        status.StartCondition(StatusGroup::Questionable, row.from);
        status.SetPositiveTransitions(StatusGroup::Questionable, row.positive);
        status.SetNegativeTransitions(StatusGroup::Questionable, row.negative);
        status.SetCondition(StatusGroup::Questionable, row.to);
        // Group() only looks at the register, so this check must come before TakeGroupEvents,
        // which returns the bits and clears them.
        EXPECT_EQ(status.Group(StatusGroup::Questionable).event, row.event) << row.from << " -> " << row.to;
        EXPECT_EQ(status.Group(StatusGroup::Operation).event, 0) << "the other group is untouched";
        EXPECT_EQ(status.TakeGroupEvents(StatusGroup::Questionable), row.event);
        EXPECT_EQ(status.Group(StatusGroup::Questionable).event, 0) << "read clears";
        // Taking the events leaves the condition as it was. Bit 15 is masked off on the way in, so
        // 0x8100 is held as 0x100.
        EXPECT_EQ(status.Group(StatusGroup::Questionable).condition, row.to & 0x7FFF);
    }
}

// Each summary bit needs an event bit and its enable bit together: event 0x100 with enable 0x200
// gives nothing. MSS then appears only if the service request mask shares a bit with the rest of
// the byte, so a queued error with only STB_MAV enabled yields plain STB_EAV.
TEST(StatusRegistersTest, StatusByteSummarisesTheEnabledBits)
{
    struct Row {
        uint8_t esr;
        uint8_t ese;
        // Given to SetCondition as a condition. It becomes the event because the registers start
        // at zero with the rising-edge filter open.
        uint16_t operEvent;
        uint16_t operEnable;
        uint16_t quesEvent;
        uint16_t quesEnable;
        bool errors;
        bool message;
        uint8_t sre;
        uint8_t stb;
    };
    const Row rows[] = {
        {0x00, 0xFF, 0, 0xFFFF, 0, 0xFFFF, false, false, 0xFF, 0x00},
        {ESR_EXE, ESR_EXE, 0, 0, 0, 0, false, false, 0, STB_ESB},
        {ESR_EXE, ESR_CME, 0, 0, 0, 0, false, false, 0, 0},
        {0, 0, 0x100, 0x100, 0, 0, false, false, 0, STB_OPER},
        {0, 0, 0x100, 0x200, 0, 0, false, false, 0, 0},
        {0, 0, 0, 0, 0x100, 0x100, false, false, 0, STB_QUES},
        {0, 0, 0, 0, 0, 0, true, false, 0, STB_EAV},
        {0, 0, 0, 0, 0, 0, false, true, 0, STB_MAV},
        {0, 0, 0, 0, 0, 0, false, true, STB_MAV, STB_MAV | STB_MSS},
        {0, 0, 0, 0, 0, 0, true, false, STB_MAV, STB_EAV},
        {ESR_OPC, ESR_OPC, 0x200, 0x200, 0, 0, true, false, STB_OPER, STB_OPER | STB_ESB | STB_EAV | STB_MSS},
        {0, 0, 0, 0, 0, 0, true, true, 0xFF, STB_EAV | STB_MAV | STB_MSS},
    };
    for (const Row& row : rows) {
        StatusRegisters status;
        // Drops the power-on bit that fresh registers hold. Otherwise the first row, which enables
        // all eight event bits, would report STB_ESB instead of 0.
        status.TakeEvents();
        status.SetEvents(row.esr);
        status.SetEventEnable(row.ese);
        status.SetCondition(StatusGroup::Operation, row.operEvent);
        status.SetGroupEnable(StatusGroup::Operation, row.operEnable);
        status.SetCondition(StatusGroup::Questionable, row.quesEvent);
        status.SetGroupEnable(StatusGroup::Questionable, row.quesEnable);
        status.SetServiceRequestEnable(row.sre);
        // The rows have no label, so a failure prints the row's index.
        EXPECT_EQ(status.StatusByte(row.errors, row.message), row.stb) << &row - rows;
    }
}

class StatusTest : public InstrumentFixture {
protected:
    // Clears everything a row may have left: the queue, the event registers, the masks.
    void Clean()
    {
        // *CLS leaves the masks alone and STAT:PRES does not touch *ESE and *SRE, so both are
        // zeroed by hand. The outputs go off before the event registers are read, so that whatever
        // the switching latches is cleared too.
        Run("*CLS;*ESE 0;*SRE 0;:STAT:PRES;:OUTP OFF;:OUTP2 OFF;:STAT:OPER?;QUES?;*ESR?");
        // Lifts a failure set with FailWith, so it cannot reach the next row.
        module.Reset();
        module.calls.clear();
    }
};

// Clean() must not run first here: its *ESR? would already take the power-on bit, 128.
TEST_F(StatusTest, PowerOnSetsPonAndReadingTheRegisterClearsIt)
{
    EXPECT_EQ(Run("*ESR?"), "128");
    EXPECT_EQ(Run("*ESR?"), "0");
    EXPECT_EQ(Run("STAT:QUES:COND?;:STAT:QUES?"), "0;0") << "the module was open from the start";
}

// Besides the event bits, the rows fix how a line goes on after an error. An execution error lets
// the rest run, so "FREQ 0;BOGUS" queues both errors. A command error drops the rest, so in
// "*OPC;BOGUS;FREQ 0" the last command never queues its -222, while the OPC bit set before the
// error stays.
TEST_F(StatusTest, EveryErrorSetsTheEventBitOfItsClass)
{
    struct Row {
        const char* line;
        const char* fault;  // a module function made to fail first, or ""
        std::vector<int> queued;
        int esr;
    };
    const Row rows[] = {
        {"BOGUS", "", {ERR_UNDEFINED_HEADER}, ESR_CME},
        {"FREQ 1,2", "", {ERR_PARAMETER_NOT_ALLOWED}, ESR_CME},
        {"FREQ 1 V", "", {ERR_INVALID_SUFFIX}, ESR_CME},
        {"*RST?", "", {ERR_COMMAND}, ESR_CME},
        {"FREQ 0", "", {ERR_DATA_OUT_OF_RANGE}, ESR_EXE},
        {"FUNC NOISE", "", {ERR_ILLEGAL_PARAMETER}, ESR_EXE},
        {"OUTP ON", "ORTX_DASetParm", {ERR_HARDWARE}, ESR_EXE},
        {"*OPC", "", {}, ESR_OPC},
        {"*OPC;BOGUS;FREQ 0", "", {ERR_UNDEFINED_HEADER}, ESR_OPC | ESR_CME},
        {"FREQ 0;BOGUS", "", {ERR_DATA_OUT_OF_RANGE, ERR_UNDEFINED_HEADER}, ESR_EXE | ESR_CME},
        {"*OPC?", "", {}, 0},
        {"FREQ 5;FREQ?;*IDN?", "", {}, 0},
    };
    for (const Row& row : rows) {
        Clean();
        // Set after Clean(), whose module reset would lift the failure again.
        if (row.fault[0] != '\0')
            module.FailWith(row.fault, 3);
        Run(row.line);
        EXPECT_EQ(Run("*ESR?"), std::to_string(row.esr)) << row.line;
        EXPECT_EQ(Errors(), row.queued) << row.line;
        EXPECT_EQ(Run("*ESR?"), "0") << row.line << ": read clears";
    }
}

// Errors pushed straight into the queue, with no command at fault, must still reach the event
// register. One push more than the queue holds adds the device error bit to that of the errors
// themselves: 16 for execution plus 8 gives 24.
TEST_F(StatusTest, ErrorsPushedByTheTransportAndTheQueueItselfSetTheirBits)
{
    struct Row {
        std::vector<int> pushed;
        int esr;
        int first;
    };
    const Row rows[] = {
        {{ERR_QUERY_UNTERMINATED}, ESR_QYE, ERR_QUERY_UNTERMINATED},
        {{ERR_QUERY_INTERRUPTED}, ESR_QYE, ERR_QUERY_INTERRUPTED},
        {{ERR_HARDWARE_MISSING}, ESR_EXE, ERR_HARDWARE_MISSING},
        {{ERR_QUEUE_OVERFLOW}, ESR_DDE, ERR_QUEUE_OVERFLOW},
        {{ERR_SYNTAX}, ESR_CME, ERR_SYNTAX},
        {std::vector<int>(ERROR_QUEUE_DEPTH + 1, ERR_DATA_OUT_OF_RANGE), ESR_EXE | ESR_DDE, ERR_DATA_OUT_OF_RANGE},
        // Overflowed: the error that is lost still counts.
        {[] {
             // Fills the queue exactly, then pushes an error of another class. Its code finds no
             // room, yet its query bit must appear: 16 + 8 + 4 = 28.
             std::vector<int> codes(ERROR_QUEUE_DEPTH, ERR_DATA_OUT_OF_RANGE);
             codes.push_back(ERR_QUERY_UNTERMINATED);
             return codes;
         }(),
         ESR_EXE | ESR_DDE | ESR_QYE, ERR_DATA_OUT_OF_RANGE},
    };
    for (const Row& row : rows) {
        Clean();
        for (const int code : row.pushed)
            instrument.Errors().Push(code);
        EXPECT_EQ(Run("*ESR?"), std::to_string(row.esr)) << row.pushed.back();
        // stoi stops at the comma after the code. The oldest entry comes out first, so an overflow
        // must not have displaced it.
        EXPECT_EQ(std::stoi(Run("SYST:ERR?")), row.first) << row.pushed.back();
    }
    Clean();
    instrument.Errors().Push(ERR_QUERY_UNTERMINATED);
    EXPECT_EQ(Run("SYST:ERR?"), "-420,\"Query UNTERMINATED\"");
}

// Values are rounded before the range check: 60.5 is stored as 61, while -0.6 becomes -1 and is
// refused. Bits a register cannot hold are dropped without an error, so *SRE 255 reads back as 255
// - 64 = 191.
TEST_F(StatusTest, EnableMasksAreReadAsNumbersAndKeptWithinTheirRegisters)
{
    struct Row {
        const char* line;
        const char* answer;  // of the query that follows, or the error code
        int error;
    };
    const Row rows[] = {
        {"*ESE 61;*ESE?", "61", 0},
        {"*ESE #H3D;*ESE?", "61", 0},
        {"*ESE #B111101;*ESE?", "61", 0},
        {"*ESE 60.5;*ESE?", "61", 0},
        {"*ESE 255;*ESE?", "255", 0},
        {"*SRE 255;*SRE?", "191", 0},  // bit 6 cannot be enabled
        {"*SRE 64;*SRE?", "0", 0},
        {"*SRE 48;*SRE?", "48", 0},
        {"STAT:OPER:ENAB 768;ENAB?", "768", 0},
        {"STAT:OPER:ENAB 65535;ENAB?", "32767", 0},  // bit 15 ignored
        {"STAT:QUES:PTR 0;PTR?;NTR 256;NTR?", "0;256", 0},
        {"STAT:QUES:ENAB #H100;:STAT:QUES:ENABLE?", "256", 0},
        {"*ESE 256;*ESE?", "5", ERR_DATA_OUT_OF_RANGE},
        {"*ESE -1;*ESE?", "5", ERR_DATA_OUT_OF_RANGE},
        {"*ESE INF;*ESE?", "5", ERR_DATA_OUT_OF_RANGE},
        {"*SRE NAN;*SRE?", "5", ERR_DATA_OUT_OF_RANGE},
        {"STAT:OPER:ENAB 65536;ENAB?", "5", ERR_DATA_OUT_OF_RANGE},
        {"STAT:OPER:NTR -0.6;NTR?", "5", ERR_DATA_OUT_OF_RANGE},
        {"*ESE 1 HZ;*ESE?", "<none>", ERR_SUFFIX_NOT_ALLOWED},
        {"*ESE ON;*ESE?", "<none>", ERR_DATA_TYPE},
        {"*SRE 'x';*SRE?", "<none>", ERR_DATA_TYPE},
        {"STAT:OPER:ENAB ALL;ENAB?", "<none>", ERR_DATA_TYPE},
        {"*ESE;*ESE?", "<none>", ERR_MISSING_PARAMETER},
        {"STAT:OPER:ENAB;ENAB?", "<none>", ERR_MISSING_PARAMETER},
        {"*ESE 1,2;*ESE?", "<none>", ERR_PARAMETER_NOT_ALLOWED},
        {"*ESE? 1", "<none>", ERR_PARAMETER_NOT_ALLOWED},
        {"STAT:OPER:COND? 1", "<none>", ERR_PARAMETER_NOT_ALLOWED},
        {"*ESR 1", "<none>", ERR_COMMAND},
        {"*STB", "<none>", ERR_COMMAND},
        {"STAT:OPER:COND 1", "<none>", ERR_COMMAND},
        {"STAT:QUES:EVEN 1", "<none>", ERR_COMMAND},
        {"STAT:PRES?", "<none>", ERR_COMMAND},
        {"STAT:PRES 1", "<none>", ERR_PARAMETER_NOT_ALLOWED},
        {"STAT:OPER2:ENAB 1", "<none>", ERR_HEADER_SUFFIX},
        {"STAT:ENAB 1", "<none>", ERR_UNDEFINED_HEADER},
    };
    for (const Row& row : rows) {
        Clean();
        // A known value in the masks shows that a refused number changes nothing: after *ESE 256
        // the query still runs and answers 5.
        Run("*ESE 5;*SRE 5;:STAT:OPER:ENAB 5;NTR 5;:STAT:QUES:ENAB 5");
        EXPECT_EQ(Run(row.line), row.answer) << row.line;
        EXPECT_EQ(Errors(), row.error == 0 ? std::vector<int>{} : std::vector<int>{row.error}) << row.line;
    }
}

// The steps build on each other, so their order matters. Mask 61 is 32 + 16 + 8 + 4 + 1, which
// includes the execution bit 16 that FREQ 0 sets. That gives ESB 32 plus EAV 4, or 36, and
// enabling ESB in *SRE adds MSS 64 for 100.
TEST_F(StatusTest, StatusByteReportsEnabledEventsErrorsAndWaitingOutput)
{
    Clean();
    EXPECT_EQ(Run("*STB?"), "0");
    Run("*ESE 61;*SRE 0");
    Run("FREQ 0");
    EXPECT_EQ(Run("*STB?"), "36") << "EAV and ESB";
    EXPECT_EQ(Run("*STB?"), "36") << "reading does not clear";
    Run("*SRE 32");
    EXPECT_EQ(Run("*STB?"), "100") << "MSS: an enabled bit is set";
    EXPECT_EQ(instrument.StatusByte(false), 100);
    EXPECT_EQ(instrument.StatusByte(true), 116) << "MAV as the transport tells it";
    EXPECT_EQ(Run("*ESR?"), "16");
    EXPECT_EQ(Run("*STB?"), "4") << "ESB went with the event register; the error is still queued";
    // Reading the error empties the queue, so EAV goes. Its answer is already waiting in the same
    // response, which sets MAV, 16.
    EXPECT_EQ(Run("SYST:ERR?;*STB?"), "-222,\"Data out of range\";16") << "the answer before it waits";
    EXPECT_EQ(Run("*STB?"), "0");
    EXPECT_EQ(Run("*STB?", true), "16") << "the client has unread output";
    EXPECT_EQ(Run("*OPC;*STB?"), "96") << "OPC is enabled in 61, ESB in *SRE";
    // The OPC event is still latched; clearing the enable mask alone takes ESB and MSS away.
    EXPECT_EQ(Run("*ESE 0;*STB?"), "0");
}

// Output 1 is condition bit 8 (256) and output 2 is bit 9 (512). The state carries over from step
// to step, so the expected numbers depend on which outputs earlier lines left on.
TEST_F(StatusTest, OperationAndQuestionableFollowTheOutputsAndTheModule)
{
    Clean();
    EXPECT_EQ(Run("STAT:OPER:COND?"), "0");
    Run("OUTP ON");
    EXPECT_EQ(Run("STAT:OPER:COND?;EVEN?;EVEN?"), "256;256;0");
    Run("OUTP2 ON");
    EXPECT_EQ(Run("STAT:OPER:COND?;:STAT:OPER?"), "768;512");
    Run("OUTP OFF");
    EXPECT_EQ(Run("STAT:OPER:COND?;:STAT:OPER?"), "512;0") << "falling edges pass only NTRansition";

    // Now only output 2 going off can latch. Switching output 1 on therefore leaves the event and
    // the status byte at 0.
    Run("STAT:OPER:PTR 0;NTR 512;ENAB 512");
    Run("OUTP ON");
    EXPECT_EQ(Run("*STB?;:STAT:OPER?"), "0;0");
    Run("OUTP2 OFF");
    EXPECT_EQ(Run("*STB?;:STAT:OPER:COND?"), "128;256") << "the summary goes to bit 7";
    EXPECT_EQ(Run("STAT:OPER:EVEN?"), "512");
    EXPECT_EQ(Run("*STB?"), "0");

    // An output the module refuses to start is not on.
    module.FailWith("ORTX_DASetParm", 2);
    // The preset opens the rising-edge filter again. With PTR still 0, the event would read 0 even
    // if output 2 had come on. The 256 in the condition is output 1, still on.
    Run("STAT:PRES;:OUTP2 ON");
    EXPECT_EQ(Run("STAT:OPER:COND?;EVEN?"), "256;0");
    // Empties the queue of the refused start's error, which would otherwise add EAV and turn the 8
    // expected below into 12.
    Errors();

    // The module closes: QUEStionable bit 8, and the summary in bit 3 once enabled.
    module.Reset();
    Run("STAT:QUES:ENAB 256");
    instrument.CloseModule();
    EXPECT_EQ(Run("*STB?;:STAT:QUES:COND?"), "8;256");
    EXPECT_EQ(Run("STAT:QUES?"), "256");
    EXPECT_EQ(Run("*STB?;:STAT:QUES:COND?"), "0;256") << "the event was read; the condition stays";
    ASSERT_TRUE(instrument.OpenModule());
    // The condition falls when the module is back, and the preset filter passes no falling edge,
    // so no event is left.
    EXPECT_EQ(Run("STAT:QUES:COND?;EVEN?"), "0;0");
}

// A module absent from the start makes no transition, so the condition reads 256 while the event
// stays 0. The 128 is the power-on bit; that read clears it, which is why the later *ESR? shows
// only 16. The status byte is then 4 without ESB, as nothing is enabled in *ESE.
TEST_F(StatusTest, ModuleMissingAtStartIsAConditionNotAnEvent)
{
    instrument.CloseModule();
    module.Reset();
    module.FailWith("ORTX_Open", 1);
    RemoteInstrument fresh{"0"};
    std::string response;
    EXPECT_FALSE(fresh.OpenModule());
    ASSERT_TRUE(fresh.Execute("*STB?;:STAT:QUES:COND?;EVEN?;*ESR?", response));
    EXPECT_EQ(response, "0;256;0;128");
    ASSERT_TRUE(fresh.Execute("OUTP ON;*STB?;*ESR?", response));
    EXPECT_EQ(response, "4;16") << "-241 is an execution error";
}

TEST_F(StatusTest, ClearAndPresetClearOnlyWhatTheyShould)
{
    Clean();
    Run("*ESE 61;*SRE 48;:STAT:OPER:ENAB 256;PTR 768;NTR 256;:STAT:QUES:ENAB 256");
    // Three sources at once: output 1 latches OPER (128), and FREQ 0 and *OPC set enabled event
    // bits (ESB 32), with the error queued (EAV 4). ESB is enabled in *SRE, so MSS adds 64: 228 in
    // all.
    Run("OUTP ON;FREQ 0;*OPC");
    EXPECT_EQ(Run("*STB?"), "228") << "OPER summary, MSS, ESB, EAV";

    Run("*CLS");
    EXPECT_EQ(Run("*STB?;*ESR?;:STAT:OPER?;:SYST:ERR:COUN?"), "0;0;0;0");
    EXPECT_EQ(Run("*ESE?;*SRE?;:STAT:OPER:ENAB?;PTR?;NTR?;:STAT:QUES:ENAB?"), "61;48;256;768;256;256")
        << "the masks stay";
    EXPECT_EQ(Run("STAT:OPER:COND?"), "256") << "conditions stay";

    // With PTR 768 and NTR 256 both edges of output 1 latch, into the same bit 256.
    Run("OUTP OFF;OUTP ON");  // an event to keep
    Run("STAT:PRES");
    EXPECT_EQ(Run("STAT:OPER:ENAB?;PTR?;NTR?;:STAT:QUES:ENAB?;PTR?;NTR?"), "0;32767;0;0;32767;0");
    EXPECT_EQ(Run("*ESE?;*SRE?"), "61;48") << "the common masks are not the STATus subsystem's";
    EXPECT_EQ(Run("STAT:OPER?"), "256") << "events survive PRESet";

    // The answer 16 lacks the OPC bit because *CLS cleared it earlier and nothing has set it
    // since.
    Run("FREQ 0;*RST");
    EXPECT_EQ(Run("*ESR?;:SYST:ERR:COUN?;*ESE?"), "16;1;61") << "*RST leaves the status alone";
}

// COUNt? only counts, so ALL? after it still finds the entries, oldest first, and takes them out.
TEST_F(StatusTest, ErrorQueueCountAndAll)
{
    struct Row {
        const char* line;  // run before the queries
        const char* count;
        const char* all;
    };
    const Row rows[] = {
        {"", "0", "0,\"No error\""},
        {"FREQ 0", "1", "-222,\"Data out of range\""},
        {"FREQ 0;BOGUS", "2", "-222,\"Data out of range\",-113,\"Undefined header\""},
        {"FUNC X;FREQ 'a'", "2", "-224,\"Illegal parameter value\",-104,\"Data type error\""},
    };
    for (const Row& row : rows) {
        Clean();
        Run(row.line);
        EXPECT_EQ(Run("SYST:ERR:COUN?"), row.count) << row.line;
        EXPECT_EQ(Run("SYSTEM:ERROR:ALL?"), row.all) << row.line;
        EXPECT_EQ(Run("SYST:ERR:COUNT?;ALL?"), "0;0,\"No error\"") << row.line << ": emptied";
    }
    Clean();
    // Twenty errors go into a queue that keeps 16, and the last entry is replaced by the overflow
    // error.
    for (int i = 0; i < 20; ++i)
        Run("FREQ 0");
    EXPECT_EQ(Run("SYST:ERR:COUN?"), "16");
    const std::string all = Run("SYST:ERR:ALL?");
    // 21 is the length of the expected last entry: 5 characters for the code and comma, 16 for the
    // quoted text.
    EXPECT_EQ(all.substr(all.size() - 21), "-350,\"Queue overflow\"");
}

}  // namespace
