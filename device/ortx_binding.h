// Run-time binding of the module library, Ortelix.dll.
//
// Programs link the device_binding library instead of an import library: it defines the nine
// functions of ortx.h as forwarders. The first ORTX_Open loads Ortelix.dll from the program's own
// folder, or failing that from the system folder (never from the current directory or PATH), and
// resolves the nine names. A failed binding makes that ORTX_Open return 0 and is tried again by
// the next ORTX_Open; once bound, the library stays loaded until the process ends. The other
// eight functions called while unbound return ORTX_NOT_BOUND.
//
// The rules themselves (the names tried for each function, reading a PE header, the wording of a
// failure) are portable and declared here too, so that they are tested natively.
#pragma once

#include "ortx.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Status of a channel call made while no library is bound.
constexpr int32_t ORTX_NOT_BOUND = -1;

// One function of the library: its name and the bytes its arguments take on a 32-bit stack,
// which a stdcall-decorated export name carries.
struct OrtxFunction {
    const char* name;
    int argumentBytes;
};
constexpr std::size_t ORTX_FUNCTION_COUNT = 9;
extern const OrtxFunction ORTX_FUNCTIONS[ORTX_FUNCTION_COUNT];

// Export names tried for a function, in order: the plain name, then for a 32-bit build the
// stdcall decorations "_Name@N" and "Name@N".
std::vector<std::string> OrtxExportNames(const OrtxFunction& function, bool stdcallDecorations);

// The Machine field of a PE image from its first bytes; 0 if they are not one.
constexpr uint16_t PE_MACHINE_I386 = 0x014C;
constexpr uint16_t PE_MACHINE_AMD64 = 0x8664;
uint16_t PeMachine(const uint8_t* bytes, std::size_t size);
// 32 or 64 for the two machines Windows desktops run; 0 for any other.
int PeMachineBits(uint16_t machine);

// Why a binding failed.
enum class OrtxBindResult {
    Bound,
    NotFound,         // no Ortelix.dll in any folder searched
    OtherBitness,     // the file found is built for the other bitness
    MissingFunction,  // the library lacks one or more of the nine functions
    LoadFailed,       // the system would not load it
};

struct OrtxBindFailure {
    OrtxBindResult result = OrtxBindResult::Bound;
    std::vector<std::wstring> searched;  // NotFound: the folders looked in, in order
    std::wstring path;                   // the file found (all but NotFound)
    int libraryBits = 0;                 // OtherBitness
    int programBits = 0;                 // OtherBitness
    std::vector<std::string> missing;    // MissingFunction: names as in ortx.h
    uint32_t systemError = 0;            // LoadFailed
    std::wstring systemText;             // LoadFailed: the system's text for systemError
};

// The words a failure is told in, each with %1.. where its values go (bind_failure.rc holds the
// programs' own; see bind_failure_ids.h for what each insert is).
struct BindFailureTexts {
    std::wstring notFound;
    std::wstring otherBitness;
    std::wstring missingFunction;
    std::wstring loadFailed;
    std::wstring errorNumber;
    std::wstring listSeparator;
};

// The reason as one line for the user, in the given words; empty for Bound.
std::wstring DescribeBindFailure(const OrtxBindFailure& failure, const BindFailureTexts& texts);

// The outcome of the latest binding attempt (result Bound if none failed yet or it worked).
// Windows builds only; safe to call from any thread.
OrtxBindFailure OrtxLastBindFailure();
// DescribeBindFailure of the latest attempt in the words of the running program's string table
// (bind_failure.rc): empty when the library is bound or none was tried.
std::wstring OrtxBindFailureText();
