// The binding's portable rules: which export names are tried for each function, how a file's
// PE header gives its bitness, and the one line the user reads when binding fails.
#include "ortx_binding.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// Bytes a 32-bit stdcall caller pushes for one argument: at least four, pointers four.
template <typename T>
constexpr int StackSlot()
{
    return std::is_pointer_v<T> ? 4 : int((sizeof(T) + 3) / 4 * 4);
}

// The argument bytes of a function as ortx.h declares it, independent of the binding's table.
// (The function is named by its type only, so the test needs no definition of it.)
template <typename Function>
struct StackBytes;
template <typename R, typename... Args>
struct StackBytes<R ORTX_API(Args...)> {
    static constexpr int value = (StackSlot<Args>() + ... + 0);
};
#define ORTX_STACK_BYTES(function) StackBytes<decltype(function)>::value

struct Declared {
    const char* name;
    int bytes;
};

const Declared DECLARED[] = {
    {"ORTX_Open", ORTX_STACK_BYTES(ORTX_Open)},
    {"ORTX_Initialize", ORTX_STACK_BYTES(ORTX_Initialize)},
    {"ORTX_Close", ORTX_STACK_BYTES(ORTX_Close)},
    {"ORTX_DASetCycle", ORTX_STACK_BYTES(ORTX_DASetCycle)},
    {"ORTX_PortBWrite", ORTX_STACK_BYTES(ORTX_PortBWrite)},
    {"ORTX_DASetParm", ORTX_STACK_BYTES(ORTX_DASetParm)},
    {"ORTX_DAStart", ORTX_STACK_BYTES(ORTX_DAStart)},
    {"ORTX_DAStop", ORTX_STACK_BYTES(ORTX_DAStop)},
    {"ORTX_PortWrite8", ORTX_STACK_BYTES(ORTX_PortWrite8)},
};

}  // namespace

// The nine functions in the header's order, each with the argument bytes its declaration gives.
TEST(ExportNames, TableFollowsTheDeclarations)
{
    ASSERT_EQ(std::size(DECLARED), ORTX_FUNCTION_COUNT);
    for (std::size_t i = 0; i < ORTX_FUNCTION_COUNT; ++i) {
        SCOPED_TRACE(DECLARED[i].name);
        EXPECT_STREQ(ORTX_FUNCTIONS[i].name, DECLARED[i].name);
        EXPECT_EQ(ORTX_FUNCTIONS[i].argumentBytes, DECLARED[i].bytes);
    }
}

// A 32-bit build tries the plain name first, then the two stdcall decorations; a 64-bit build
// only the plain name (64-bit code has one calling convention and no decoration).
TEST(ExportNames, PlainThenDecoratedWithTheContractsByteCounts)
{
    struct Case {
        const char* name;
        std::vector<std::string> decorated;
    };
    const Case cases[] = {
        {"ORTX_Open", {"ORTX_Open", "_ORTX_Open@4", "ORTX_Open@4"}},
        {"ORTX_Initialize", {"ORTX_Initialize", "_ORTX_Initialize@4", "ORTX_Initialize@4"}},
        {"ORTX_Close", {"ORTX_Close", "_ORTX_Close@4", "ORTX_Close@4"}},
        {"ORTX_DASetCycle", {"ORTX_DASetCycle", "_ORTX_DASetCycle@16", "ORTX_DASetCycle@16"}},
        {"ORTX_PortBWrite", {"ORTX_PortBWrite", "_ORTX_PortBWrite@24", "ORTX_PortBWrite@24"}},
        {"ORTX_DASetParm", {"ORTX_DASetParm", "_ORTX_DASetParm@20", "ORTX_DASetParm@20"}},
        {"ORTX_DAStart", {"ORTX_DAStart", "_ORTX_DAStart@8", "ORTX_DAStart@8"}},
        {"ORTX_DAStop", {"ORTX_DAStop", "_ORTX_DAStop@8", "ORTX_DAStop@8"}},
        {"ORTX_PortWrite8", {"ORTX_PortWrite8", "_ORTX_PortWrite8@12", "ORTX_PortWrite8@12"}},
    };
    ASSERT_EQ(std::size(cases), ORTX_FUNCTION_COUNT);
    for (std::size_t i = 0; i < ORTX_FUNCTION_COUNT; ++i) {
        SCOPED_TRACE(cases[i].name);
        ASSERT_STREQ(ORTX_FUNCTIONS[i].name, cases[i].name);
        EXPECT_EQ(OrtxExportNames(ORTX_FUNCTIONS[i], true), cases[i].decorated);
        EXPECT_EQ(OrtxExportNames(ORTX_FUNCTIONS[i], false), std::vector<std::string>{cases[i].name});
    }
}

namespace {

// A minimal image header: "MZ", the PE header's offset at 0x3C, "PE\0\0" and the machine there.
std::vector<uint8_t> Image(uint32_t peOffset, uint16_t machine, std::size_t size)
{
    std::vector<uint8_t> bytes(size, 0);
    bytes[0] = 'M';
    bytes[1] = 'Z';
    for (int i = 0; i < 4; ++i)
        bytes[0x3C + i] = uint8_t(peOffset >> (8 * i));
    const uint8_t pe[] = {'P', 'E', 0, 0, uint8_t(machine), uint8_t(machine >> 8)};
    for (std::size_t i = 0; i < sizeof pe && peOffset + i < size; ++i)
        bytes[peOffset + i] = pe[i];
    return bytes;
}

}  // namespace

TEST(PeHeader, MachineAndBitness)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        uint16_t machine;
        int bits;
    };
    std::vector<uint8_t> noMz = Image(0x80, PE_MACHINE_I386, 0x100);
    noMz[0] = 'Z';
    std::vector<uint8_t> noSignature = Image(0x80, PE_MACHINE_AMD64, 0x100);
    noSignature[0x81] = 'X';
    const Case cases[] = {
        {"32-bit image", Image(0x80, PE_MACHINE_I386, 0x100), PE_MACHINE_I386, 32},
        {"64-bit image", Image(0xF8, PE_MACHINE_AMD64, 0x200), PE_MACHINE_AMD64, 64},
        {"header right after the DOS header", Image(0x40, PE_MACHINE_AMD64, 0x46), PE_MACHINE_AMD64, 64},
        {"another processor", Image(0x80, 0xAA64, 0x100), 0xAA64, 0},
        {"no MZ", noMz, 0, 0},
        {"no PE signature", noSignature, 0, 0},
        {"machine field cut off", Image(0x80, PE_MACHINE_I386, 0x85), 0, 0},
        {"offset past the end", Image(0x100, PE_MACHINE_I386, 0x100), 0, 0},
        {"offset near 4 GiB", Image(0xFFFFFFFE, PE_MACHINE_I386, 0x100), 0, 0},
        {"shorter than a DOS header", std::vector<uint8_t>{'M', 'Z', 0, 0}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint16_t machine = PeMachine(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(machine, c.machine);
        EXPECT_EQ(PeMachineBits(machine), c.bits);
    }
    EXPECT_EQ(PeMachine(nullptr, 0x100), 0);
}

namespace {

std::string Utf8(const std::wstring& text)
{
    std::string out;
    for (wchar_t c : text) {
        const uint32_t u = uint32_t(c);
        if (u < 0x80) {
            out += char(u);
        } else if (u < 0x800) {
            out += char(0xC0 | (u >> 6));
            out += char(0x80 | (u & 0x3F));
        } else {
            out += char(0xE0 | (u >> 12));
            out += char(0x80 | ((u >> 6) & 0x3F));
            out += char(0x80 | (u & 0x3F));
        }
    }
    return out;
}

}  // namespace

// Each reason is one line naming what the user can act on, its values where its words put them.
TEST(BindFailureText, OneLinePerReasonWithItsValues)
{
    OrtxBindFailure notFound;
    notFound.result = OrtxBindResult::NotFound;
    notFound.searched = {L"C:\\Tools\\Tavolin", L"C:\\windows\\system32"};

    OrtxBindFailure bitness;
    bitness.result = OrtxBindResult::OtherBitness;
    bitness.path = L"C:\\Tools\\Tavolin\\Ortelix.dll";
    bitness.libraryBits = 32;
    bitness.programBits = 64;

    OrtxBindFailure missing;
    missing.result = OrtxBindResult::MissingFunction;
    missing.path = L"C:\\Tools\\Tavolin\\Ortelix.dll";
    missing.missing = {"ORTX_DAStop", "ORTX_PortWrite8"};

    OrtxBindFailure loadFailed;
    loadFailed.result = OrtxBindResult::LoadFailed;
    loadFailed.path = L"C:\\Tools\\Tavolin\\Ortelix.dll";
    loadFailed.systemError = 193;
    loadFailed.systemText = L"Bad EXE format for %1.\r\n";

    OrtxBindFailure noText = loadFailed;
    noText.systemText = L"  \r\n";

    struct Case {
        const char* what;
        OrtxBindFailure failure;
        std::string text;
    };
    const Case cases[] = {
        {"bound", OrtxBindFailure{}, ""},
        {"not found", notFound, "not found, looked in [C:\\Tools\\Tavolin; C:\\windows\\system32]"},
        {"other bitness", bitness, "C:\\Tools\\Tavolin\\Ortelix.dll is 32-bit, 64-bit needed, 100%"},
        {"missing functions", missing, "C:\\Tools\\Tavolin\\Ortelix.dll lacks [ORTX_DAStop; ORTX_PortWrite8]"},
        {"system text", loadFailed,
         "C:\\Tools\\Tavolin\\Ortelix.dll not loaded: Bad EXE format for C:\\Tools\\Tavolin\\Ortelix.dll"},
        {"no system text", noText, "C:\\Tools\\Tavolin\\Ortelix.dll not loaded: error 193"},
    };
    // The programs' own words are in their string tables; these show where each value goes.
    const BindFailureTexts texts{L"not found, looked in [%1]", L"%1 is %2-bit, %3-bit needed, 100%%", L"%1 lacks [%2]",
                                 L"%1 not loaded: %2", L"error %1", L"; "};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring text = DescribeBindFailure(c.failure, texts);
        EXPECT_EQ(Utf8(text), c.text);
        EXPECT_EQ(text.find_first_of(L"\r\n"), std::wstring::npos) << "one line only";
    }
}
