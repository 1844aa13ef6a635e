// User tables, phase and coupling over the recording stand-in: uploads as lists and blocks in
// both byte orders, the 100 bytes the module receives, every refusal, the catalogue and
// deletion, and the exact calls of PHASe, PHASe:SYNChronize and FREQuency:COUPle.
#include "expected_calls.h"
#include "instrument_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace scpi;

// The handle the expected calls carry as their first argument; the recorded calls must show the
// same value for the comparisons to hold.
constexpr int64_t H = 0x51;
// The timer takes the divisor minus one, so 249 divides by 250. A table is 100 samples long, so
// 100,000 samples/s repeat it 1000 times a second.
constexpr int CYCLE_1KHZ = 249;  // 100,000 samples/s: 25 MHz / 250

// The 100 bytes a table of points becomes, written from the rule as the README states it.
Bytes Expected(const std::vector<double>& points, bool codes)
{
    Bytes bytes;
    // Whole-number arithmetic keeps the position exact. With N = 16384, i = 1 lies at 163.84, so j
    // = 163 and r = 84; longer tables are sampled between two neighbours, not averaged.
    for (size_t i = 0; i < 100; ++i) {
        // Point i at position i*N/100: between points j and j+1, r hundredths past j.
        const size_t j = i * points.size() / 100;
        const double r = static_cast<double>(i * points.size() % 100);
        // The modulo joins the last point to the first, as the table is one closed period. For
        // {-1, 1} and i = 75, j = 1 and r = 50, so the value is halfway back to -1, which is 0.
        const double v = (points[j] * (100 - r) + points[(j + 1) % points.size()] * r) / 100;
        // floor(x + 0.5) rounds halves up. Codes are rounded only after interpolation; values map
        // -1 to 0, 0 to 128 (127.5 rounded up) and 1 to 255.
        bytes.push_back(static_cast<uint8_t>(codes ? std::floor(v + 0.5) : std::floor((v + 1) * 127.5 + 0.5)));
    }
    return bytes;
}

// Each number brings its own leading comma, so the result can be appended straight to a table
// name: {0, 1} gives ",0,1".
std::string List(const std::vector<double>& points)
{
    std::string text;
    char number[32];
    for (const double point : points) {
        // Nine significant digits lose a little of a double, so the bytes expected from the full
        // doubles match only while no value sits right at a rounding edge.
        std::snprintf(number, sizeof number, ",%.9g", point);
        text += number;
    }
    return text;
}

// Builds a definite-length block: '#', the number of length digits, the length in bytes, then four
// bytes a point. Three points make 12 bytes, so the block starts "#212"; a hundred make 400 and
// start "#3400".
std::string FloatBlock(const std::vector<double>& points, bool littleEndian)
{
    std::string data;
    for (const double point : points) {
        // The block holds single precision, so a caller has to compute its expected bytes from
        // values rounded to float as well.
        const float value = static_cast<float>(point);
        uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        // Shifting the bits, not copying memory, makes the order independent of the host. 1.0f is
        // 0x3F800000: sent as 3F 80 00 00, or as 00 00 80 3F when littleEndian is set.
        for (int i = 0; i < 4; ++i)
            data += static_cast<char>(littleEndian ? (bits >> (8 * i)) & 0xFF : (bits >> (24 - 8 * i)) & 0xFF);
    }
    const std::string length = std::to_string(data.size());
    return "#" + std::to_string(length.size()) + length + data;
}

// The calls that start a user table differ from those of a built-in wave only in the bytes
// written, so the sine's sequence is taken and the data of its third call, the table write, is
// replaced.
std::vector<ModuleCall> Played(int channel, const Bytes& bytes, int cycle = CYCLE_1KHZ)
{
    std::vector<ModuleCall> calls = StartCalls(H, channel, cycle, 0, Wave::Sine);
    calls[2].data = bytes;
    return calls;
}

// Byte 0 of the result is byte number steps of the input, so 25 steps begin a quarter period
// later. steps must not be negative: a shift back by 25 is passed as 75.
Bytes Rotated(const Bytes& bytes, int steps)
{
    Bytes rotated;
    for (int i = 0; i < 100; ++i)
        rotated.push_back(bytes[static_cast<size_t>((i + steps) % 100)]);
    return rotated;
}

// Both ends are included, so count must be at least 2, or the division is by zero. Ramp(100, 0,
// 99) gives exactly 0, 1, ... 99, which makes each code equal its index.
std::vector<double> Ramp(size_t count, double low, double high)
{
    std::vector<double> points;
    for (size_t i = 0; i < count; ++i)
        points.push_back(low + (high - low) * static_cast<double>(i) / static_cast<double>(count - 1));
    return points;
}

class ArbitraryTest : public InstrumentFixture {};

TEST_F(ArbitraryTest, UploadsAsListsAndBlocksPlayTheResampledBytes)
{
    const std::vector<double> sine3 = {0.0, 0.866, -0.866};
    std::vector<double> hundred;
    // One period in 100 steps of 2*pi/100. With as many points as the module's table has bytes,
    // each byte comes from one point without interpolation.
    for (int i = 0; i < 100; ++i)
        hundred.push_back(std::sin(i * 0.0628318530718) * 0.999);
    struct Row {
        std::string upload;  // after "DATA:ARB"
        Bytes bytes;
    };
    // The explicit string lengths keep bytes a C string would cut off at, such as \x00. The
    // eleven-byte block is made of line ends, ';', quotes and '#', which must count as data and
    // not end or split the command.
    const Row rows[] = {
        {" T1,-1,1", Expected({-1, 1}, false)},
        {" T1" + List(sine3), Expected(sine3, false)},
        {" T1" + List(hundred), Expected(hundred, false)},
        {" T1" + List(Ramp(16384, -1, 1)), Expected(Ramp(16384, -1, 1), false)},
        {" T1" + List(Ramp(101, -1, 1)), Expected(Ramp(101, -1, 1), false)},
        {":DAC T1,0,255", Expected({0, 255}, true)},
        {":DAC T1,10.4,10.6,200", Expected({10.4, 10.6, 200}, true)},
        {std::string(":DAC T1,#13\x00\x80\xff", 14), Expected({0, 128, 255}, true)},
        {":DAC T1,#211" + std::string("\n\r;\"#9'\x01\x02\x03\x04", 11), Expected({10, 13, 59, 34, 35, 57, 39, 1, 2, 3, 4}, true)},
        {" T1," + FloatBlock(sine3, false), Expected({0.0, static_cast<float>(0.866), static_cast<float>(-0.866)}, false)},
        {" t1," + FloatBlock(hundred, false), [&] {
             std::vector<double> rounded;
             // These points travel as floats, so they are rounded the same way before the expected
             // bytes are computed.
             for (const double v : hundred)
                 rounded.push_back(static_cast<float>(v));
             return Expected(rounded, false);
         }()},
    };
    // T1 has to exist before it can be chosen, and the channel must be on and playing it, so that
    // each redefinition below reaches the module at once. Channel 1 of the commands is channel 0
    // of the module.
    Run("DATA:ARB T1,0,0;:FUNC:ARB T1;:FUNC ARB;:OUTP ON");
    for (const Row& row : rows) {
        module.calls.clear();
        EXPECT_EQ(Run("DATA:ARB" + row.upload), "<none>");
        EXPECT_EQ(Errors(), std::vector<int>{}) << row.upload.substr(0, 40);
        EXPECT_EQ(module.calls, Played(0, row.bytes)) << row.upload.substr(0, 40) << Describe(module.calls);
        // Without the size check a missing call would make the index run past the vector. The
        // bytes are compared again alone so that a failure shows just them.
        if (module.calls.size() == 5) {
            EXPECT_EQ(module.calls[2].data, row.bytes) << row.upload.substr(0, 40);
        }
    }
    // Little-endian blocks after FORMat:BORDer SWAPped; *RST sets NORMal again.
    module.calls.clear();
    // The order set earlier in the line already holds for the upload later in the same line. BORD?
    // without a colon continues under FORM, while ":DATA" starts again from the root.
    EXPECT_EQ(Run("FORM:BORD SWAP;BORD?;:DATA:ARB T1," + FloatBlock(sine3, true) + ";:FORM:BORD?"), "SWAP;SWAP");
    EXPECT_EQ(module.calls, Played(0, Expected({0.0, static_cast<float>(0.866), static_cast<float>(-0.866)}, false)));
    EXPECT_EQ(Run("*RST;:FORM:BORD?;:DATA:CAT?"), "NORM;\"SIN\",\"SQU\",\"RAMP\",\"TRI\",\"T1\"");
    EXPECT_EQ(Errors(), std::vector<int>{});
}

TEST_F(ArbitraryTest, CodesAndValuesAtTheirEnds)
{
    // A hundred equal points of 0 give 128 in each byte, since 127.5 rounds up.
    Run("DATA:ARB ENDS" + List(std::vector<double>(100, 0.0)) + ";:SOUR2:FUNC:ARB ENDS;:SOUR2:FUNC ARB;:OUTP2 ON");
    ASSERT_EQ(module.calls.size(), 5u);
    EXPECT_EQ(module.calls[2].data, Bytes(100, 128));
    module.calls.clear();
    Run("DATA:ARB ENDS,-1,1,-1,1");
    ASSERT_EQ(module.calls.size(), 5u);
    EXPECT_EQ(module.calls[2].data[0], 0);     // point 0
    EXPECT_EQ(module.calls[2].data[25], 255);  // point 1
    // Byte 10 lies at 10 * 4 / 100 = 0.4 points, and (-0.2 + 1) * 127.5 = 102.
    EXPECT_EQ(module.calls[2].data[10], 102);  // 40 % of the way from -1 to 1: -0.2
    // Channel 1 of the module has its own table, 100 bytes below that of channel 0, so the two
    // never overlap.
    EXPECT_EQ(module.calls[2].args[1], 0xFFDF20 - 100);
}

TEST_F(ArbitraryTest, RefusedUploadsStoreNothing)
{
    struct Row {
        std::string line;
        int error;
    };
    // The size rows sit just past the limits: one point is too few, 16385 too many, while 16384
    // pass in the upload test. Of the float blocks, "#15abcde" holds five bytes, which is no whole
    // number of floats, and "#18abcd" announces more bytes than follow.
    const Row rows[] = {
        {"DATA:ARB BAD,0,1.0001", ERR_DATA_OUT_OF_RANGE},
        {"DATA:ARB BAD,-1.5,0", ERR_DATA_OUT_OF_RANGE},
        {"DATA:ARB BAD,0,NAN", ERR_DATA_OUT_OF_RANGE},
        {"DATA:ARB:DAC BAD,0,256", ERR_DATA_OUT_OF_RANGE},
        {"DATA:ARB:DAC BAD,-1,0", ERR_DATA_OUT_OF_RANGE},
        {"DATA:ARB BAD,0", ERR_MISSING_PARAMETER},
        {"DATA:ARB BAD", ERR_MISSING_PARAMETER},
        {"DATA:ARB:DAC BAD,#11\x05", ERR_MISSING_PARAMETER},
        {"DATA:ARB", ERR_MISSING_PARAMETER},
        {"DATA:ARB BAD" + List(std::vector<double>(16385, 0.0)), ERR_TOO_MUCH_DATA},
        {"DATA:ARB BAD" + List(std::vector<double>(40000, 0.0)), ERR_TOO_MUCH_DATA},
        {"DATA:ARB:DAC BAD,#516385" + std::string(16385, 'a'), ERR_TOO_MUCH_DATA},
        {"DATA:ARB BAD,#15abcde", ERR_INVALID_BLOCK},
        {"DATA:ARB BAD,#18abcd", ERR_INVALID_BLOCK},
        {"DATA:ARB BAD,#19abcd", ERR_INVALID_BLOCK},
        {"DATA:ARB BAD,#14abcd,1", ERR_PARAMETER_NOT_ALLOWED},
        {"DATA:ARB BAD,1,#14abcd", ERR_DATA_TYPE},
        {"DATA:ARB BAD,0,ON", ERR_DATA_TYPE},
        {"DATA:ARB BAD,0,'1'", ERR_DATA_TYPE},
        {"DATA:ARB BAD,0,1 V", ERR_SUFFIX_NOT_ALLOWED},
        {"DATA:ARB 1BAD,0,1", ERR_ILLEGAL_PARAMETER},
        {"DATA:ARB ABCDEFGHIJKLM,0,1", ERR_ILLEGAL_PARAMETER},
        {"DATA:ARB 'B-D',0,1", ERR_ILLEGAL_PARAMETER},
        {"DATA:ARB '',0,1", ERR_ILLEGAL_PARAMETER},
        {"DATA:ARB SIN,0,1", ERR_ILLEGAL_PARAMETER},
        {"DATA:ARB squ,0,1", ERR_ILLEGAL_PARAMETER},
        {"DATA:ARB RAMP,0,1", ERR_ILLEGAL_PARAMETER},
        {"DATA:ARB TRI,0,1", ERR_ILLEGAL_PARAMETER},
        {"DATA:ARB 5,0,1", ERR_ILLEGAL_PARAMETER},
        {"DATA:ARB #11A,0,1", ERR_DATA_TYPE},
        {"DATA:ARB? BAD", ERR_COMMAND},
        {"DATA:DEL NONE", ERR_ILLEGAL_PARAMETER},
        {"DATA:DEL SIN", ERR_ILLEGAL_PARAMETER},
        {"DATA:DEL", ERR_MISSING_PARAMETER},
        {"FUNC:ARB SIN", ERR_ILLEGAL_PARAMETER},
        {"FORM:BORD LITTLE", ERR_ILLEGAL_PARAMETER},
    };
    // KEEP is stored and chosen by channel 2, so a refusal that disturbed either the catalogue or
    // a choice would show in the query after each row.
    Run("DATA:ARB KEEP,0,1;:SOUR2:FUNC:ARB KEEP");
    for (const Row& row : rows) {
        EXPECT_EQ(Run(row.line), "<none>") << row.line.substr(0, 40);
        // Errors() empties the queue it reads, so each row sees just its own error, and exactly
        // one.
        EXPECT_EQ(Errors(), std::vector<int>{row.error}) << row.line.substr(0, 40);
        EXPECT_EQ(Run("DATA:CAT?;:SOUR2:FUNC:ARB?"), "\"SIN\",\"SQU\",\"RAMP\",\"TRI\",\"KEEP\";\"KEEP\"") << row.line.substr(0, 40);
    }
    // No output was switched on, so neither the set-up nor a refused line may cause a module call.
    EXPECT_TRUE(module.calls.empty()) << Describe(module.calls);
}

TEST_F(ArbitraryTest, CatalogueDeletionAndTheLimitOfSixteen)
{
    std::string expected = "\"SIN\",\"SQU\",\"RAMP\",\"TRI\"";
    // The names count down from 15 to 0 so that the expected catalogue shows order of definition,
    // not alphabetical order; it also shows names stored in capitals.
    for (int i = 0; i < 16; ++i) {
        const std::string name = "Tab_" + std::to_string(15 - i);
        Run("DATA:ARB " + name + ",0,1");
        expected += ",\"TAB_" + std::to_string(15 - i) + "\"";
    }
    EXPECT_EQ(Run("DATA:CAT?"), expected);
    Run("DATA:ARB TAB_3,1,0");  // redefining takes no new place
    EXPECT_EQ(Errors(), std::vector<int>{});
    Run("DATA:ARB SEVENTEENTH,0,1");
    EXPECT_EQ(Errors(), std::vector<int>{ERR_OUT_OF_MEMORY});
    EXPECT_EQ(Run("DATA:CAT?"), expected);

    // A table a channel's function uses is kept, playing or not; one only chosen is not in use.
    Run("FUNC:ARB TAB_15;:FUNC ARB;:SOUR2:FUNC:ARB TAB_14;:SOUR2:FUNC ARB;:OUTP2 ON;:SOUR1:FUNC:ARB TAB_13");
    module.calls.clear();
    // Channel 1 has moved on from TAB_15 to TAB_13 and its function is still ARB, so TAB_13 is in
    // use although the channel is off. TAB_14 and TAB_13 are refused; TAB_0 and TAB_1 go.
    Run("DATA:DEL TAB_14;DEL TAB_0;DEL Tab_1;DEL TAB_13");
    EXPECT_EQ(Errors(), (std::vector<int>{ERR_SETTINGS_CONFLICT, ERR_SETTINGS_CONFLICT}));
    // Deletes what it can and reports one conflict for the two tables that stay.
    Run("DATA:DEL:ALL");
    EXPECT_EQ(Errors(), std::vector<int>{ERR_SETTINGS_CONFLICT});
    EXPECT_EQ(Run("DATA:CAT?;:SOUR2:FUNC:ARB?;:SOUR2:FUNC?"), "\"SIN\",\"SQU\",\"RAMP\",\"TRI\",\"TAB_14\",\"TAB_13\";\"TAB_14\";ARB");
    Run("FUNC SIN;:DATA:DEL TAB_13");
    EXPECT_EQ(Run("FUNC?;FUNC:ARB?"), "SIN;\"\"") << "a chosen table that is deleted is chosen no more";
    EXPECT_TRUE(module.calls.empty()) << Describe(module.calls);
    Run("*RST");
    EXPECT_EQ(Run("DATA:CAT?"), "\"SIN\",\"SQU\",\"RAMP\",\"TRI\",\"TAB_14\"") << "*RST keeps the tables";
    // *RST took channel 2 off its user table, so TAB_14 can now be deleted without a conflict.
    Run("DATA:DEL:ALL");
    EXPECT_EQ(Run("DATA:CAT?"), "\"SIN\",\"SQU\",\"RAMP\",\"TRI\"");
    EXPECT_EQ(Errors(), std::vector<int>{});
}

TEST_F(ArbitraryTest, TablesReachTheModuleOnlyWhenAChannelThatIsOnPlaysThem)
{
    Run("DATA:ARB A,-1,1;:DATA:ARB B,1,-1;:FUNC:ARB A;:FUNC ARB");
    EXPECT_TRUE(module.calls.empty()) << "chosen while off: stored";
    Run("OUTP ON");
    EXPECT_EQ(module.calls, Played(0, Expected({-1, 1}, false)));
    module.calls.clear();
    // B is redefined while the channel plays A, so nothing is sent now; the later choice of B must
    // play the new zeros, not the first upload.
    Run("DATA:ARB B,0,0;:DATA:ARB:DAC C,1,2");
    EXPECT_TRUE(module.calls.empty()) << "tables no channel plays";
    Run("FUNC:ARB B");
    EXPECT_EQ(module.calls, Played(0, Bytes(100, 128))) << "a new choice plays at once";
    module.calls.clear();
    // Changing to a square wave leaves the chosen table as it was, so a later FUNC ARB has B to
    // return to.
    EXPECT_EQ(Run("FUNC?;FUNC:ARB?;:FUNC SQU;:FUNC?;FUNC:ARB?"), "ARB;\"B\";SQU;\"B\"");
    EXPECT_EQ(module.calls, StartCalls(H, 0, CYCLE_1KHZ, 0, Wave::Square));
}

TEST_F(ArbitraryTest, PhaseRotatesTheTableOfAnyFunction)
{
    struct Row {
        const char* degrees;
        int steps;
        const char* answer;
    };
    // One step is 3.6 degrees, and PHAS? answers the step reached, not the value sent. Halves
    // round away from zero before wrapping: 1.8 is 0.5 steps and becomes 1, while -1.8 is -0.5,
    // becomes -1 and wraps to 99, or 356.4 degrees.
    const Row rows[] = {
        {"90", 25, "90"},
        {"-90", 75, "270"},
        {"1.7", 0, "0"},
        {"1.8", 1, "3.6"},
        {"360", 0, "0"},
        {"-360", 0, "0"},
        {"356.4", 99, "356.4"},
        {"-1.8", 99, "356.4"},
        {"180", 50, "180"},
        {"#H5A", 25, "90"},
    };
    Run("OUTP2 ON;:SOUR2:FUNC TRI");
    for (const Row& row : rows) {
        module.calls.clear();
        EXPECT_EQ(Run(std::string("SOUR2:PHAS ") + row.degrees + ";PHAS?"), row.answer) << row.degrees;
        // The full sequence is expected even where the step does not change, as from 360 to -360,
        // which both give step 0.
        EXPECT_EQ(module.calls, Played(1, Rotated(WaveBytes(Wave::Triangle), row.steps))) << row.degrees;
    }
    EXPECT_EQ(Errors(), std::vector<int>{});
    Run("SOUR2:PHAS 360.1;PHAS -361;PHAS 1 HZ");
    EXPECT_EQ(Errors(), (std::vector<int>{ERR_DATA_OUT_OF_RANGE, ERR_DATA_OUT_OF_RANGE, ERR_INVALID_SUFFIX}));
    EXPECT_EQ(Run("SOUR2:PHAS 90 DEG;PHAS?"), "90");

    // Stored while off; a user table and a panel's waveform are rotated alike; *RST: 0.
    module.calls.clear();
    Run("PHAS 90;:DATA:ARB:DAC R" + List(Ramp(100, 0, 99)) + ";:FUNC:ARB R;:FUNC ARB");
    EXPECT_TRUE(module.calls.empty());
    Run("OUTP ON");
    // Each byte of this ramp equals its index, so after 25 steps the table reads 25 to 99, then 0
    // to 24.
    EXPECT_EQ(module.calls, Played(0, Rotated(Expected(Ramp(100, 0, 99), true), 25)));
    module.calls.clear();
    EXPECT_EQ(Run("*RST;PHAS?;:SOUR2:PHAS?"), "0;0");
}

TEST_F(ArbitraryTest, SynchronizeRestartsBothChannelsTogether)
{
    Run("FREQ 500;:SOUR2:FUNC SQU;PHAS 90;:OUTP ON;:OUTP2 ON");
    module.calls.clear();
    Run("PHAS:SYNC");
    Bytes square = Rotated(WaveBytes(Wave::Square), 25);
    // The mask 3 names both channels, bit 0 for channel 0 and bit 1 for channel 1. Both are loaded
    // while stopped and released by one start call, which is what aligns them; separate starts
    // would leave a gap. 500 Hz needs 50,000 samples/s, a divisor of 500, hence 499.
    const std::vector<ModuleCall> both = {
        ::Call("ORTX_DAStop", {H, 3}),
        ::Call("ORTX_DASetCycle", {H, 0, 499, 0}),
        ::Call("ORTX_PortBWrite", {H, 0xFFDF20, 100, 1, 0}, WaveBytes(Wave::Sine)),
        ::Call("ORTX_DASetParm", {H, 0, 0xFFDF20, 100, 1}),
        ::Call("ORTX_DASetCycle", {H, 1, CYCLE_1KHZ, 0}),
        ::Call("ORTX_PortBWrite", {H, 0xFFDF20 - 100, 100, 1, 0}, square),
        ::Call("ORTX_DASetParm", {H, 1, 0xFFDF20 - 100, 100, 1}),
        ::Call("ORTX_DAStart", {H, 3}),
    };
    EXPECT_EQ(module.calls, both) << Describe(module.calls);
    Run("OUTP OFF");
    module.calls.clear();
    Run("SOUR2:PHAS:SYNC");
    // The stop still names both channels, but only the one that is on is loaded and started, with
    // mask 2.
    const std::vector<ModuleCall> second = {
        ::Call("ORTX_DAStop", {H, 3}),
        both[4],
        both[5],
        both[6],
        ::Call("ORTX_DAStart", {H, 2}),
    };
    EXPECT_EQ(module.calls, second) << Describe(module.calls);
    Run("OUTP2 OFF");
    module.calls.clear();
    Run("PHAS:SYNC");
    EXPECT_TRUE(module.calls.empty()) << "nothing plays";
    EXPECT_EQ(Errors(), std::vector<int>{});
}

TEST_F(ArbitraryTest, CoupledFrequenciesChangeBothTimersBetweenOneStopAndOneStart)
{
    EXPECT_EQ(Run("FREQ:COUP?"), "0");
    // Switching coupling on gives channel 2 the 400 Hz of channel 1, through which the command was
    // sent; its own 700 is lost.
    Run("FREQ 400;:SOUR2:FREQ 700;:FREQ:COUP ON");
    EXPECT_TRUE(module.calls.empty()) << "both off: stored";
    EXPECT_EQ(Run("FREQ:COUP?;:FREQ?;:SOUR2:FREQ?"), "1;400;400");
    Run("OUTP ON;:OUTP2 ON");
    module.calls.clear();
    // Sent to channel 2, yet both timers must follow. The tables stay in the module, so no bytes
    // are written again.
    Run("SOUR2:FREQ 3000");
    // 300,000 samples/s: 25 MHz / 83 = 301,204.8, shown as 3012 Hz.
    const std::vector<ModuleCall> both = {
        ::Call("ORTX_DAStop", {H, 3}),
        ::Call("ORTX_DASetCycle", {H, 0, 82, 0}),
        ::Call("ORTX_DASetCycle", {H, 1, 82, 0}),
        ::Call("ORTX_DAStart", {H, 3}),
    };
    EXPECT_EQ(module.calls, both) << Describe(module.calls);
    EXPECT_EQ(Run("FREQ?;:SOUR2:FREQ?"), "3012;3012");
    Run("OUTP OFF");
    module.calls.clear();
    Run("FREQ 3000");
    std::vector<ModuleCall> one = both;
    // Both timers are still set when channel 1 is off; only the start mask shrinks to channel 2.
    one.back() = ::Call("ORTX_DAStart", {H, 2});
    EXPECT_EQ(module.calls, one) << Describe(module.calls);
    Run("FREQ:COUP OFF");
    module.calls.clear();
    // Uncoupled again, channel 1 takes 200 Hz alone, and being off it only stores it; channel 2
    // keeps 3012.
    Run("FREQ 200");
    EXPECT_TRUE(module.calls.empty());
    EXPECT_EQ(Run("FREQ?;:SOUR2:FREQ?;:FREQ:COUP?"), "200;3012;0");
    Run("FREQ:COUP ON;*RST");
    EXPECT_EQ(Run("FREQ:COUP?"), "0");
    EXPECT_EQ(Errors(), std::vector<int>{});
}

}  // namespace
