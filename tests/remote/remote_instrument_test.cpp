// The command tree over the recording stand-in: header forms and suffixes, numbers and units,
// compound lines and their paths, every error the instrument reports, the error queue, and the
// exact module calls behind FUNC, FREQ, OUTP and *RST, including refused opens and failing calls.
#include "remote_instrument.h"

#include "channel_output.h"
#include "instrument_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace scpi;
using Names = std::vector<std::string>;

// Expected as the first argument of the recorded module calls, so it must equal the handle that
// RecordingModule gives out on open.
constexpr DeviceHandle TEST_HANDLE = 0x51;

// Gtest builds a new object, and so a new RemoteInstrument, for each test. RecordingModule is one
// shared instance, which is why SetUp resets it.
class RemoteInstrumentTest : public InstrumentFixture {};

// Rows run one after another on the same instrument, so they hold only queries and commands that
// leave the default settings in place. A row added here that changes a setting would alter the
// answers of the rows after it.
TEST_F(RemoteInstrumentTest, HeadersInEveryFormReachTheirCommand)
{
    struct Row {
        const char* line;
        const char* response;
    };
    const Row rows[] = {
        {"*IDN?", "Tavolin,TavolinRemote,0,1.2.3.4"},
        {"*idn?", "Tavolin,TavolinRemote,0,1.2.3.4"},
        {"*OPC?", "1"},
        {"*TST?", "0"},
        {"SYST:VERS?", "1999.0"},
        {":system:version?", "1999.0"},
        {"SYSTem:ERRor:NEXT?", "0,\"No error\""},
        {"FREQ?", "1000"},
        {"frequency?", "1000"},
        {"SOUR:FREQ:CW?", "1000"},
        {"SOURCE1:FREQUENCY:FIXED?", "1000"},
        {"sour2:freq:fix?", "1000"},
        {"FREQ? MIN", "1"},
        {"FREQ? MAXIMUM", "10000"},
        {"FREQ? def", "1000"},
        {"FUNC?", "SIN"},
        {"SOUR2:FUNCTION:SHAPE?", "SIN"},
        {"OUTP?", "0"},
        {"OUTPUT2:STATE?", "0"},
        {"*RST", "<none>"},
        {"*CLS;*OPC;*WAI", "<none>"},
        {"FREQ?;FUNC?;OUTP?;*OPC?", "1000;SIN;0;1"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Run(row.line), row.response) << row.line;
    EXPECT_EQ(Errors(), std::vector<int>{});
}

// Defines takes one bare header, so a parameter or a second unit makes the answer false, and so
// does a channel number out of range. Common commands such as *IDN? are not counted as defined
// either.
TEST_F(RemoteInstrumentTest, DefinesTellsHeadersWithoutRunningThem)
{
    const struct {
        const char* header;
        bool defined;
    } rows[] = {
        {"FREQ?", true},
        {"SOUR2:FUNC:SHAP?", true},
        {"outp1", true},
        {":SYST:ERR:COUN?", true},
        {"DATA:CAT?", true},
        {"FUNC:ARB?", true},
        {"PHAS:SYNC?", false},
        {"SOUR3:FREQ?", false},
        {"SOUR", false},
        {"*IDN?", false},
        {"FREQ 5", false},
        {"FREQ?;OUTP?", false},
        {"", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(instrument.Defines(row.header), row.defined) << row.header;
    // A false answer must not queue an error as running the same header would, and a true one must
    // not reach the module.
    EXPECT_TRUE(Errors().empty());
    EXPECT_TRUE(module.calls.empty());
}

// Values are scaled by their unit, then rounded to whole hertz with halves going up, and only then
// checked against 1 to 10000. So 0.5 is accepted as 1 and 10000.4 as 10000, and 1500M is 1.5 Hz,
// stored as 2.
TEST_F(RemoteInstrumentTest, FrequencyNumbersUnitsAndKeywords)
{
    struct Row {
        const char* value;
        int32_t set;
    };
    const Row rows[] = {
        {"1000", 1000},
        {"1e3", 1000},
        {"1.5KHZ", 1500},
        {"1.5 khz", 1500},
        {"2 kHz", 2000},
        {"0.002MHZ", 2000},
        {"250HZ", 250},
        {"12.5", 13},
        {"12.49", 12},
        {"+7", 7},
        {".5e1", 5},
        {"0.5", 1},
        {"10000.4", 10000},
        {"7777", 7777},
        {"MIN", 1},
        {"MAXimum", 10000},
        {"DEF", 1000},
        {"1 E 2", 100},
        // SI multipliers: MA and MHZ are mega, M alone milli, K kilo, G giga; no unit needed.
        {"1K", 1000},
        {"1.5k", 1500},
        {"0.001MAHZ", 1000},
        {"0.001ma", 1000},
        {"0.005mhz", 5000},
        {"1500M", 2},
        {"2499 m", 2},
        {"0.000001GHZ", 1000},
        {"0.000002G", 2000},
        {"5000000UHZ", 5},
        {"1e-3 KHZ", 1},
        // Non-decimal numbers.
        {"#H3E8", 1000},
        {"#Q1750", 1000},
        {"#B1111101000", 1000},
        {"#h1", 1},
    };
    for (const Row& row : rows) {
        // Each value goes once to channel 1 through the shortest header and once to channel 2
        // through the full one.
        for (const char* header : {"FREQ ", "SOUR2:FREQ:CW "}) {
            // Both channels start at 3, a value no row sets, so a command that does nothing or
            // reaches the wrong channel shows up.
            Run("FREQ 3;SOUR2:FREQ 3");
            Run(std::string(header) + row.value);
            // Channel() counts from 0, so SOUR2 is index 1.
            const int32_t channel = header[0] == 'S' ? 1 : 0;
            EXPECT_EQ(instrument.Channel(channel).frequency, row.set) << header << row.value;
            EXPECT_EQ(instrument.Channel(1 - channel).frequency, 3) << header << row.value;
            // The query answers with the frequency the timer can give, not the one stored: 7777 is
            // stored as it is but read back as 7813.
            EXPECT_EQ(Run(channel == 0 ? "FREQ?" : "SOUR2:FREQ?"), std::to_string(AchievedFrequency(row.set)))
                << header << row.value;
        }
    }
    EXPECT_EQ(Errors(), std::vector<int>{});
    EXPECT_EQ(module.calls.size(), 0u) << "stored only while the outputs are off";
}

// Each faulty unit reports its error and changes nothing, and the module is not called.
TEST_F(RemoteInstrumentTest, FaultyCommandsReportTheirErrorAndChangeNothing)
{
    struct Row {
        std::string line;
        int error;
    };
    // Range errors are judged after rounding: 0.49 becomes 0 and 10000.5 becomes 10001, both
    // outside 1 to 10000. The eighty binary ones make a number wider than 64 bits, which must come
    // out as too large and not wrap round to a small value. A wrong channel number has its own
    // error, apart from an unknown name.
    const Row rows[] = {
        {"FREQ 1 2", ERR_SYNTAX},
        {"FREQ,1", ERR_SYNTAX},
        {":", ERR_SYNTAX},
        {";FREQ 2", ERR_SYNTAX},
        {"FREQ 'open", ERR_SYNTAX},
        {std::string("FR\0EQ 5", 7), ERR_SYNTAX},
        {"FREQ 5\xff", ERR_SYNTAX},
        {"*RST?", ERR_COMMAND},
        {"*IDN", ERR_COMMAND},
        {"SYST:ERR", ERR_COMMAND},
        {"SYST:VERS", ERR_COMMAND},
        {"FOO", ERR_UNDEFINED_HEADER},
        {"*FOO", ERR_UNDEFINED_HEADER},
        {"SOUR 5", ERR_UNDEFINED_HEADER},
        {"SYST", ERR_UNDEFINED_HEADER},
        {"FREQ:CW:FIX 5", ERR_UNDEFINED_HEADER},
        {"OUTP:FREQ 5", ERR_UNDEFINED_HEADER},
        {"SOUR:OUTP ON", ERR_UNDEFINED_HEADER},
        {"FREQU 5", ERR_UNDEFINED_HEADER},  // neither the short nor the long form
        {"SOUR3:FREQ 5", ERR_HEADER_SUFFIX},
        {"SOUR0:FUNC SQU", ERR_HEADER_SUFFIX},
        {"OUTP3 ON", ERR_HEADER_SUFFIX},
        {"FREQ2 5", ERR_HEADER_SUFFIX},
        {"SYST2:ERR?", ERR_HEADER_SUFFIX},
        {"FREQ", ERR_MISSING_PARAMETER},
        {"FUNC", ERR_MISSING_PARAMETER},
        {"OUTP  ", ERR_MISSING_PARAMETER},
        {"FREQ 1,2", ERR_PARAMETER_NOT_ALLOWED},
        {"FUNC SIN,SQU", ERR_PARAMETER_NOT_ALLOWED},
        {"OUTP? 1", ERR_PARAMETER_NOT_ALLOWED},
        {"*RST 1", ERR_PARAMETER_NOT_ALLOWED},
        {"SYST:ERR? 1", ERR_PARAMETER_NOT_ALLOWED},
        {"FUNC? SIN", ERR_PARAMETER_NOT_ALLOWED},
        {"FREQ? MIN,MAX", ERR_PARAMETER_NOT_ALLOWED},
        {"FREQ 0", ERR_DATA_OUT_OF_RANGE},
        {"FREQ 0.49", ERR_DATA_OUT_OF_RANGE},
        {"FREQ -5", ERR_DATA_OUT_OF_RANGE},
        {"FREQ 10000.5", ERR_DATA_OUT_OF_RANGE},
        {"FREQ 10001", ERR_DATA_OUT_OF_RANGE},
        {"FREQ 11KHZ", ERR_DATA_OUT_OF_RANGE},
        {"FREQ 1e400", ERR_DATA_OUT_OF_RANGE},
        {"FREQ 1MAHZ", ERR_DATA_OUT_OF_RANGE},
        {"FREQ 1MA", ERR_DATA_OUT_OF_RANGE},
        {"FREQ 1G", ERR_DATA_OUT_OF_RANGE},
        {"FREQ 20K", ERR_DATA_OUT_OF_RANGE},
        {"FREQ 400M", ERR_DATA_OUT_OF_RANGE},  // 0.4 Hz
        {"FREQ 11000HZ", ERR_DATA_OUT_OF_RANGE},
        {"FREQ #H0", ERR_DATA_OUT_OF_RANGE},
        {"FREQ #B" + std::string(80, '1'), ERR_DATA_OUT_OF_RANGE},
        {"FREQ INF", ERR_DATA_OUT_OF_RANGE},
        {"FREQ ninf", ERR_DATA_OUT_OF_RANGE},
        {"FREQ NAN", ERR_DATA_OUT_OF_RANGE},
        {"OUTP INF", ERR_DATA_OUT_OF_RANGE},
        {"OUTP NAN", ERR_DATA_OUT_OF_RANGE},
        {"FREQ 5 V", ERR_INVALID_SUFFIX},
        {"FREQ 5MS", ERR_INVALID_SUFFIX},
        {"FREQ 1 MV", ERR_INVALID_SUFFIX},
        {"FREQ 1F", ERR_INVALID_SUFFIX},
        {"FREQ 1 HZHZ", ERR_INVALID_SUFFIX},
        {"OUTP 1HZ", ERR_SUFFIX_NOT_ALLOWED},
        {"OUTP 1 K", ERR_SUFFIX_NOT_ALLOWED},
        {"FREQ BOGUS", ERR_DATA_TYPE},
        {"FREQ ABC", ERR_DATA_TYPE},
        {"FREQ 'x'", ERR_DATA_TYPE},
        {"FREQ \"1000\"", ERR_DATA_TYPE},
        {"FUNC 1", ERR_DATA_TYPE},
        {"FUNC 'SIN'", ERR_DATA_TYPE},
        {"OUTP 'ON'", ERR_DATA_TYPE},
        {"FREQ? 5", ERR_ILLEGAL_PARAMETER},
        {"FREQ? INF", ERR_ILLEGAL_PARAMETER},
        {"FUNC NOISE", ERR_ILLEGAL_PARAMETER},
        {"FUNC SINU", ERR_ILLEGAL_PARAMETER},
        {"OUTP ONN", ERR_ILLEGAL_PARAMETER},
        // The module has no amplitude control.
        {"APPL:SIN 1000", ERR_UNDEFINED_HEADER},
        {"VOLT 1", ERR_UNDEFINED_HEADER},
        {"SOUR:VOLT:OFFS 0", ERR_UNDEFINED_HEADER},
        {"PHAS 361", ERR_DATA_OUT_OF_RANGE},
        {"FUNC ARB", ERR_SETTINGS_CONFLICT},  // no user table chosen
        {"FUNC:ARB NOSUCH", ERR_ILLEGAL_PARAMETER},
    };
    for (const Row& row : rows) {
        // All four settings differ from the *RST defaults and from each other, so a faulty unit
        // that reset, swapped or changed anything is seen in the query below. FUNC without a
        // prefix follows the SOUR path, so TRI goes to channel 1 and SQU to channel 2.
        Run("SOUR1:FREQ 321;FUNC TRI;:SOUR2:FREQ 654;FUNC SQU");
        EXPECT_EQ(Run(row.line), "<none>") << row.line;
        // Comparing the whole queue also proves that one fault is reported once, with no second
        // error after it.
        EXPECT_EQ(Errors(), std::vector<int>{row.error}) << row.line;
        EXPECT_EQ(Run("FREQ?;FUNC?;OUTP?;:SOUR2:FREQ?;FUNC?;:OUTP2?"), "321;TRI;0;654;SQU;0") << row.line;
    }
    EXPECT_EQ(module.calls.size(), 0u) << Describe(module.calls);
}

// The error class decides what happens to the rest of a line. After a command error, such as an
// undefined header or a wrong data type, the remaining units are dropped; after an execution
// error, such as a value out of range, the next unit still runs.
TEST_F(RemoteInstrumentTest, CompoundLinesFollowThePathRules)
{
    struct Row {
        const char* line;
        const char* response;
        std::vector<int> errors;
    };
    // In the first row the header SOUR2:FREQ leaves the path at SOURCE2, so FUNC SQU and both
    // queries act on channel 2. A leading ':' goes back to the root, where a header without SOUR
    // means channel 1.
    const Row rows[] = {
        // A unit without ':' continues at the previous header's last node.
        {"SOUR2:FREQ 300;FUNC SQU;FREQ?;FUNC?", "300;SQU", {}},
        {"SOUR2:FREQ 300;:FUNC?;SOUR2:FUNC?", "SIN;SIN", {}},
        {"SOUR2:FREQ 300;:SOUR1:FUNC?;:FREQ?", "SIN;1000", {}},
        // Only the nodes written in the header move the path; implied ones do not.
        {"FREQ 42;OUTP?;FREQ?", "0;42", {}},
        {"OUTP2:STAT?;STAT?", "0;0", {}},
        {"FREQ:CW 5;FUNC SQU;FUNC?", "<none>", {ERR_UNDEFINED_HEADER}},
        {"SOUR2:FREQ 300;OUTP?", "<none>", {ERR_UNDEFINED_HEADER}},
        // Common commands leave the path as it was.
        {"SOUR2:FREQ 5;*OPC?;FREQ?", "1;5", {}},
        // A command error ends the line; answers already given still go out.
        {"FREQ 7;FREQ?;BOGUS;FREQ 9", "7", {ERR_UNDEFINED_HEADER}},
        {"FREQ 7;FREQ 1,2;FREQ 9;FREQ?", "<none>", {ERR_PARAMETER_NOT_ALLOWED}},
        // An execution error ends only its own unit.
        {"FREQ 0;FREQ 9;FREQ?", "9", {ERR_DATA_OUT_OF_RANGE}},
        {"FUNC X;FREQ 1e9;FUNC RAMP;FUNC?", "RAMP", {ERR_ILLEGAL_PARAMETER, ERR_DATA_OUT_OF_RANGE}},
        {"FREQ INF;FREQ 9;FREQ?", "9", {ERR_DATA_OUT_OF_RANGE}},
        // A wrong data type or suffix is a command error: the line ends there.
        {"FREQ 7;FREQ 9 V;FREQ 9;FREQ?", "<none>", {ERR_INVALID_SUFFIX}},
        {"FREQ 7;OUTP 1 HZ;FREQ?", "<none>", {ERR_SUFFIX_NOT_ALLOWED}},
        {"FREQ 7;FREQ ABC;FREQ?", "<none>", {ERR_DATA_TYPE}},
        {"FREQ 7;FREQ?;FUNC 2;FREQ?", "7", {ERR_DATA_TYPE}},
        // Errors read in the same line come out in order.
        {"BAD", "<none>", {ERR_UNDEFINED_HEADER}},
        {"FREQ 0;SYST:ERR?;ERR?", "-222,\"Data out of range\";0,\"No error\"", {}},
        {"", "<none>", {}},
        {"FREQ 8;", "<none>", {}},
    };
    for (const Row& row : rows) {
        // Each row expects the defaults, SIN and 1000 Hz on both channels with the outputs off,
        // whatever the row before it left behind.
        Run("*RST");
        EXPECT_EQ(Run(row.line), row.response) << row.line;
        // Errors that a row reads itself with SYST:ERR? are already gone from the queue, so that
        // row expects an empty list here.
        EXPECT_EQ(Errors(), row.errors) << row.line;
    }
}

// The queue has sixteen places. When it is full, the next error turns the last entry into the
// overflow code, and later ones are dropped without a trace until entries are read.
TEST_F(RemoteInstrumentTest, ErrorQueueHoldsSixteenThenReportsOverflow)
{
    for (int i = 0; i < 15; ++i)
        Run("FREQ 0");
    // The sixteenth error has a different code from the fifteen before it, so the comparison below
    // shows that the last place holds a real error and not the overflow code.
    Run("BOGUS");
    EXPECT_EQ(instrument.Errors().Size(), 16u);
    std::vector<int> full(15, ERR_DATA_OUT_OF_RANGE);
    full.push_back(ERR_UNDEFINED_HEADER);
    EXPECT_EQ(Errors(), full) << "sixteen fit";

    // Errors 0 to 14 keep their places and error 15 takes the last one. Error 16 replaces it with
    // the overflow code, and errors 17 to 19 are lost.
    for (int i = 0; i < 20; ++i)
        Run(i % 2 ? "FREQ 0" : "BOGUS");
    std::vector<int> overflowed;
    for (int i = 0; i < 15; ++i)
        overflowed.push_back(i % 2 ? ERR_DATA_OUT_OF_RANGE : ERR_UNDEFINED_HEADER);
    overflowed.push_back(ERR_QUEUE_OVERFLOW);
    EXPECT_EQ(Errors(), overflowed) << "the newest is replaced, later ones lost";

    Run("BOGUS");
    // A line dropped for its length never reaches Execute, so it is reported through this call,
    // which queues -223 behind the error already waiting.
    instrument.LineTooLong();
    // The second query needs its leading ':' because the first one leaves the path at SYSTEM.
    EXPECT_EQ(Run("SYST:ERR?;:SYST:ERR?"), "-113,\"Undefined header\";-223,\"Too much data\"");
    Run("BOGUS;");
    Run("*CLS");
    EXPECT_EQ(Run("SYST:ERR?"), "0,\"No error\"");
}

// The calls that start a channel at the default 1000 Hz (timer count 250 on the fastest clock).
Names StartNames()
{
    // Other tests index the recorded calls by this order: 0 carries the timer setting, 2 the
    // sample table and 4 the channel to start. A change to the order must be carried over to them.
    return {"ORTX_DASetCycle", "ORTX_DAStop", "ORTX_PortBWrite", "ORTX_DASetParm", "ORTX_DAStart"};
}

// Settings made while the output is off are only stored and go out together at OUTP ON. While it
// is on, a change of frequency or of shape repeats the whole start sequence, so the same five
// calls are expected each time.
TEST_F(RemoteInstrumentTest, OutputOnPlaysTheStoredSettingAndLaterChangesGoAtOnce)
{
    Run("SOUR2:FUNC SQU;FREQ 2KHZ");
    EXPECT_TRUE(module.calls.empty()) << "stored while off";

    Run("OUTP2 ON");
    ASSERT_EQ(module.CallNames(), StartNames());
    // At 2 kHz the timer divides by 125, and the module takes the count less one, hence 124. With
    // 200,000 samples a second that makes 100 samples for each period.
    EXPECT_EQ(module.calls[0].args, (std::vector<int64_t>{TEST_HANDLE, 1, 124, 0}));  // 200,000 samples/s
    EXPECT_EQ(module.calls[2].args[1], 0xFFDEBC) << "channel 2 is module channel 1";
    // The expected bytes come from BuildWaveTable itself, so this checks which table is sent and
    // that it arrives whole, not the form of the wave.
    SampleTable square{};
    BuildWaveTable(WAVE_SQUARE, square);
    EXPECT_EQ(module.calls[2].data, std::vector<uint8_t>(square.begin(), square.end()));
    // The start call names the second channel as 2, while the cycle call above names it as 1.
    EXPECT_EQ(module.calls[4].args, (std::vector<int64_t>{TEST_HANDLE, 2}));
    EXPECT_EQ(Run("OUTP2?;:OUTP1?"), "1;0");

    module.calls.clear();
    Run("SOUR2:FREQ 7777");
    ASSERT_EQ(module.CallNames(), StartNames());
    // The timer gives 250000 / count Hz. For 7777 Hz the quotient is 32.1, so the count is 32 and
    // 31 is sent; 250000 / 32 is 7812.5, which is read back as 7813.
    EXPECT_EQ(module.calls[0].args, (std::vector<int64_t>{TEST_HANDLE, 1, 31, 0}));
    EXPECT_EQ(Run("SOUR2:FREQ?"), "7813") << "the frequency the timer gives";

    module.calls.clear();
    Run("SOUR2:FUNC RAMP");
    ASSERT_EQ(module.CallNames(), StartNames());
    SampleTable ramp{};
    BuildWaveTable(WAVE_SAWTOOTH, ramp);
    EXPECT_EQ(module.calls[2].data, std::vector<uint8_t>(ramp.begin(), ramp.end())) << "RAMP is the rising sawtooth";

    module.calls.clear();
    Run("OUTP2 OFF");
    // Switching off takes two calls in this order, the stop and then a write of 0.
    EXPECT_EQ(module.CallNames(), (Names{"ORTX_DAStop", "ORTX_PortWrite8"}));
    EXPECT_EQ(module.calls[0].args, (std::vector<int64_t>{TEST_HANDLE, 2}));
    EXPECT_EQ(module.calls[1].args, (std::vector<int64_t>{TEST_HANDLE, 0xFFFF9D, 0}));
    // Shape and frequency outlive the output, so a later OUTP2 ON would play the same signal.
    EXPECT_EQ(Run("OUTP2?;:SOUR2:FUNC?;FREQ?"), "0;RAMP;7813");
    EXPECT_EQ(Errors(), std::vector<int>{});
}

// A script that sets back the frequency it read gets the same timer setting and reads the same
// frequency, whether the output is off (stored) or on (sent at once).
TEST_F(RemoteInstrumentTest, FrequencyReadBackAndSetAgainStays)
{
    struct Row {
        int32_t set;
        const char* read;
        int64_t sent;  // the timer's count - 1 on clock select 0
    };
    // Reading back must not drift. 7777 gives count 32 and reads 7813, and 250000 / 7813 is
    // 31.998, which rounds to 32 again. For 470 the count is 532, giving 469.9 Hz, and for 8065 it
    // is 31, giving 8064.5 Hz; both round back to the value that was set.
    const Row rows[] = {{7777, "7813", 31}, {7813, "7813", 31}, {470, "470", 531}, {8065, "8065", 30}};
    for (const Row& row : rows) {
        // The output has to go off first, as the row before left it on and the frequency would be
        // sent at once instead of stored.
        Run("OUTP2 OFF;:SOUR2:FREQ " + std::to_string(row.set));
        EXPECT_EQ(Run("SOUR2:FREQ?"), row.read) << row.set << " Hz, output off";
        Run(std::string("SOUR2:FREQ ") + row.read);
        EXPECT_EQ(Run("SOUR2:FREQ?"), row.read) << row.read << " Hz set again, output off";

        Run("OUTP2 ON");
        // Drops the calls made by OUTP2 ON, so that calls[0] below belongs to the frequency set
        // again while the output plays.
        module.calls.clear();
        Run(std::string("SOUR2:FREQ ") + row.read);
        EXPECT_EQ(Run("SOUR2:FREQ?"), row.read) << row.read << " Hz set again, output on";
        ASSERT_EQ(module.CallNames(), StartNames());
        EXPECT_EQ(module.calls[0].args, (std::vector<int64_t>{TEST_HANDLE, 1, row.sent, 0})) << row.read << " Hz";
    }
    EXPECT_EQ(Errors(), std::vector<int>{});
}

// A numeric boolean rounds to a whole number; anything but zero is ON.
TEST_F(RemoteInstrumentTest, OutputBooleansRoundAndAnyNonZeroValueIsOn)
{
    struct Row {
        const char* value;
        bool on;
    };
    // Rounding comes before the test for zero, with halves going away from it: 0.5 becomes 1 and
    // -0.5 becomes -1, both ON, while 0.4 and -0.49 become 0, which is OFF.
    const Row rows[] = {
        {"ON", true},
        {"on", true},
        {"1", true},
        {"2", true},
        {"-1", true},
        {"0.5", true},
        {"-0.5", true},
        {"1e3", true},
        {"#H1", true},
        {"#B10", true},
        {"OFF", false},
        {"off", false},
        {"0", false},
        {"0.4", false},
        {"-0.49", false},
        {"#B0", false},
        {"1e-9", false},
    };
    for (const Row& row : rows) {
        // Starts from the opposite state, so a row passes only if its value really switches the
        // output.
        Run(row.on ? "OUTP2 OFF" : "OUTP2 ON");
        module.calls.clear();
        Run(std::string("OUTP2 ") + row.value);
        EXPECT_EQ(Errors(), std::vector<int>{}) << row.value;
        EXPECT_EQ(Run("OUTP2?"), row.on ? "1" : "0") << row.value;
        EXPECT_EQ(module.CallNames(), row.on ? StartNames() : (Names{"ORTX_DAStop", "ORTX_PortWrite8"})) << row.value;
    }
}

// A channel whose stop the module refuses keeps what the module was last told; both report it.
TEST_F(RemoteInstrumentTest, ResetRefusedByTheModuleKeepsEachChannelAsItWas)
{
    // Channel 1 is playing, while channel 2 is off with settings that are only stored, so the
    // reset is refused in both states.
    Run("FUNC TRI;FREQ 50;OUTP ON;:SOUR2:FUNC SQU;FREQ 300");
    module.FailWith("ORTX_DAStop", 9);
    Run("*RST");
    // *RST goes on to the second channel after the first refuses, and it stops a channel even if
    // its output is off, so there is one error for each.
    EXPECT_EQ(Errors(), (std::vector<int>{ERR_HARDWARE, ERR_HARDWARE}));
    // OUTP? still answers 1 for channel 1 because the refused stop left it playing.
    EXPECT_EQ(Run("FUNC?;FREQ?;OUTP?;:SOUR2:FUNC?;FREQ?;:OUTP2?"), "TRI;50;1;SQU;300;0");
    EXPECT_EQ(instrument.Channel(0).frequency, 50);
    EXPECT_EQ(instrument.Channel(1).frequency, 300);
}

TEST_F(RemoteInstrumentTest, ResetStopsBothChannelsAndRestoresTheDefaults)
{
    Run("FUNC TRI;FREQ 50;OUTP ON;:SOUR2:FREQ 9000;FUNC SQU");
    module.calls.clear();
    Run("*RST");
    // Both channels get the stop and the write, channel 1 first, although channel 2 was never
    // switched on.
    EXPECT_EQ(module.CallNames(), (Names{"ORTX_DAStop", "ORTX_PortWrite8", "ORTX_DAStop", "ORTX_PortWrite8"}));
    EXPECT_EQ(module.calls[0].args, (std::vector<int64_t>{TEST_HANDLE, 1}));
    EXPECT_EQ(module.calls[2].args, (std::vector<int64_t>{TEST_HANDLE, 2}));
    EXPECT_EQ(Run("FUNC?;FREQ?;OUTP?;:SOUR2:FUNC?;FREQ?;:OUTP2?"), "SIN;1000;0;SIN;1000;0");
    EXPECT_EQ(Errors(), std::vector<int>{});
}

// A refused call leaves the setting as the module last had it and reports the module's status.
TEST_F(RemoteInstrumentTest, FailingModuleCallsGiveHardwareErrorAndKeepTheOldSetting)
{
    struct Row {
        const char* failing;
        const char* line;
        const char* after;  // FUNC?;FREQ?;OUTP? afterwards
    };
    // The first three rows fail at different steps of the start sequence, and wherever it breaks
    // off the output must still read as off. The others fail while the channel is playing, and
    // there it must still read as on.
    const Row rows[] = {
        {"ORTX_DASetParm", "OUTP ON", "TRI;50;0"},
        {"ORTX_PortBWrite", "OUTP ON", "TRI;50;0"},
        {"ORTX_DASetCycle", "OUTP ON", "TRI;50;0"},
        {"ORTX_DAStop", "OUTP OFF", "TRI;50;1"},
        {"ORTX_DASetCycle", "FREQ 99", "TRI;50;1"},
        {"ORTX_DASetParm", "FUNC SQU", "TRI;50;1"},
        {"ORTX_DAStop", "*RST", "TRI;50;1"},
    };
    for (const Row& row : rows) {
        // Removes the failure set by the row before, without which the *RST that follows would be
        // refused.
        module.Reset();
        Run("*RST;FUNC TRI;FREQ 50");
        // Only the rows that do not test switching on need a channel that is already playing.
        if (std::string(row.line) != "OUTP ON")
            Run("OUTP ON");
        // Without the right starting state the rest of the row would prove nothing, so the test
        // stops here.
        ASSERT_EQ(Run("OUTP?"), std::string(row.line) == "OUTP ON" ? "0" : "1");
        module.FailWith(row.failing, 7);
        Run(row.line);
        // *RST stops two channels and each refusal is reported, so it gives the entry twice; the
        // other lines touch one channel.
        const std::vector<std::string> expected =
            std::string(row.line) == "*RST" ? std::vector<std::string>(2, "-240,\"Hardware error; module status 7\"")
                                            : std::vector<std::string>{"-240,\"Hardware error; module status 7\""};
        for (const std::string& entry : expected)
            EXPECT_EQ(Run("SYST:ERR?"), entry) << row.failing << " in " << row.line;
        EXPECT_EQ(Run("SYST:ERR?"), "0,\"No error\"") << row.failing << " in " << row.line;
        EXPECT_EQ(Run("FUNC?;FREQ?;OUTP?"), row.after) << row.failing << " in " << row.line;
        // What OUTP ON would play next is the old setting too, not the refused one.
        const std::string after = row.after;
        // Cuts out the text between the first and the last ';', so "TRI;50;1" gives "50".
        const std::string frequency = after.substr(after.find(';') + 1, after.rfind(';') - after.find(';') - 1);
        EXPECT_EQ(instrument.Channel(0).frequency, std::stoi(frequency)) << row.failing << " in " << row.line;
    }
}

// Without a module, commands that only store settings go on working, and those that need it report
// the error. What was stored in the meantime is played once the module can be opened.
TEST_F(RemoteInstrumentTest, MissingModuleGivesHardwareMissingAndIsOpenedWhenItComes)
{
    // The fixture opened the module in SetUp, so it is closed first; otherwise no command would
    // try to open it and the failure set below would have no effect.
    instrument.CloseModule();
    module.Reset();
    module.FailWith("ORTX_Open", 1);

    struct Row {
        const char* line;
        std::vector<int> errors;
    };
    // OUTP OFF needs the module even though nothing is playing. *RST reports the missing module
    // once, not once for each channel as it does when the module refuses a stop.
    const Row rows[] = {
        {"OUTP ON", {ERR_HARDWARE_MISSING}},
        {"OUTP OFF", {ERR_HARDWARE_MISSING}},
        {"*RST", {ERR_HARDWARE_MISSING}},
        {"FREQ 20;FUNC SQU", {}},  // stored: the module is not needed while the output is off
        {"FREQ?;OUTP?", {}},
    };
    for (const Row& row : rows) {
        // Each row must count only its own attempt to open.
        module.calls.clear();
        Run(row.line);
        EXPECT_EQ(Errors(), row.errors) << row.line;
        // A failed open is tried once for each command, and nothing follows it: no initialise and
        // no close, as there is no handle.
        const Names tried = row.errors.empty() ? Names{} : Names{"ORTX_Open"};
        EXPECT_EQ(module.CallNames(), tried) << row.line << ": each command that needs it tries again";
    }
    EXPECT_EQ(Run("*TST?"), "1");
    EXPECT_EQ(Run("OUTP?"), "0");
    EXPECT_FALSE(instrument.ModuleIsOpen());

    // The module appears: the next command opens it as the panel does and goes ahead.
    module.Reset();
    Run("OUTP ON");
    // The open and the initialise come before the start sequence, all within the one OUTP ON.
    Names expected = {"ORTX_Open", "ORTX_Initialize"};
    for (const std::string& name : StartNames())
        expected.push_back(name);
    EXPECT_EQ(module.CallNames(), expected);
    // SQU and 20 are the settings stored while the module was missing.
    EXPECT_EQ(Run("OUTP?;FUNC?;FREQ?;*TST?"), "1;SQU;20;0");
    EXPECT_EQ(Errors(), std::vector<int>{});
}

// A module whose link is gone (its program killed, the module unplugged): the handle is closed,
// -241 and QUES bit 8 as for a module that never opened, and the next command that needs the
// module opens it again. Any status of the link's range counts; a refusal of the module does not.
TEST_F(RemoteInstrumentTest, LostLinkClosesTheModuleAndTheNextCommandOpensItAgain)
{
    struct Row {
        const char* line;
        const char* failing;
        int32_t status;
    };
    // The statuses take in both ends of the link's range, 0x201 and 0x2FF, and the lines cover a
    // start, a change while playing, a stop and a reset.
    const Row rows[] = {{"OUTP ON", "ORTX_DASetCycle", 0x201},
                        {"FREQ 99", "ORTX_DASetCycle", 0x202},
                        {"OUTP OFF", "ORTX_DAStop", 0x2FF},
                        {"*RST", "ORTX_DAStop", 0x201}};
    for (const Row& row : rows) {
        module.Reset();
        instrument.OpenModule();
        Run("*RST;FUNC TRI;FREQ 50");
        if (std::string(row.line) != "OUTP ON")
            Run("OUTP ON");
        module.calls.clear();
        module.FailWith(row.failing, row.status);
        Run(row.line);
        // Even *RST gives a single error here: once the link is lost at the first channel, the
        // second adds no error of its own.
        EXPECT_EQ(Errors(), std::vector<int>{ERR_HARDWARE_MISSING}) << row.line;
        EXPECT_EQ(module.CallNames().back(), "ORTX_Close") << row.line;
        EXPECT_FALSE(instrument.ModuleIsOpen()) << row.line;
        // Bit 8 of the condition register has the value 256.
        EXPECT_EQ(Run("STAT:QUES:COND?"), "256") << row.line;
        // While it stays away, each command that needs it tries to open it again.
        module.Reset();
        module.FailWith("ORTX_Open", 1);
        // A missing module is an execution error and ends only its own unit, so the same line can
        // go on to read the error and run the self-test.
        EXPECT_EQ(Run("OUTP ON;:SYST:ERR?;*TST?"), "-241,\"Hardware missing\";1") << row.line;

        // The module is back: the next command that needs it opens it and goes ahead.
        module.Reset();
        Run("OUTP ON");
        EXPECT_EQ(module.CallNames().front(), "ORTX_Open") << row.line;
        EXPECT_EQ(Errors(), std::vector<int>{}) << row.line;
        // The condition register shows the present state, so the bit goes back to 0 by itself once
        // the module is open again.
        EXPECT_EQ(Run("OUTP?;*TST?;:STAT:QUES:COND?"), "1;0;0") << row.line;
    }

    // A refusal outside the link's range keeps the module open.
    module.Reset();
    // 0x200 lies just below the link's range. The last row above left the output on, so FREQ 77 is
    // sent at once and meets this failure.
    module.FailWith("ORTX_DASetCycle", 0x200);
    Run("FREQ 77");
    EXPECT_EQ(Errors(), std::vector<int>{ERR_HARDWARE});
    EXPECT_TRUE(instrument.ModuleIsOpen());
}

// When the open succeeds but the initialise fails, the handle is closed again so that it does not
// leak and the next command starts from a clean open.
TEST_F(RemoteInstrumentTest, ModuleThatFailsToInitialiseIsClosedAndReported)
{
    instrument.CloseModule();
    module.Reset();
    module.FailWith("ORTX_Initialize", 5);
    EXPECT_FALSE(instrument.OpenModule());
    EXPECT_EQ(instrument.LastOpen(), ModuleState::InitializeFailed);
    EXPECT_EQ(instrument.LastOpenStatus(), 5);
    EXPECT_EQ(module.CallNames(), (Names{"ORTX_Open", "ORTX_Initialize", "ORTX_Close"}));

    module.calls.clear();
    Run("OUTP ON");
    // The module is there but refuses, so the error is -240 and not the -241 of a missing one, and
    // its text names the call that failed.
    EXPECT_EQ(Run("SYST:ERR?"), "-240,\"Hardware error; ORTX_Initialize status 5\"");
    // OUTP ON went through the whole attempt again and sent nothing of the start sequence.
    EXPECT_EQ(module.CallNames(), (Names{"ORTX_Open", "ORTX_Initialize", "ORTX_Close"}));
    EXPECT_EQ(Run("*TST?"), "1");
}

// Closing is allowed at any time: the second call finds no open handle and makes no module call,
// so a handle is never closed twice.
TEST_F(RemoteInstrumentTest, ModuleIsClosedOnce)
{
    instrument.CloseModule();
    instrument.CloseModule();
    EXPECT_EQ(module.CallNames(), Names{"ORTX_Close"});
    EXPECT_EQ(module.calls[0].args, std::vector<int64_t>{TEST_HANDLE});
    EXPECT_FALSE(instrument.ModuleIsOpen());
}

}  // namespace
