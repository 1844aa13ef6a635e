// The nine functions of ortx.h as forwarders into Ortelix.dll, loaded on the first ORTX_Open.
#include "ortx_binding.h"

#include <windows.h>

#include <atomic>

namespace {

const wchar_t kLibraryName[] = L"Ortelix.dll";

using OpenFn        = DeviceHandle (ORTX_API*)(int32_t);
using HandleFn      = int32_t (ORTX_API*)(DeviceHandle);
using DASetCycleFn  = int32_t (ORTX_API*)(DeviceHandle, int32_t, uint16_t, int32_t);
using PortBWriteFn  = int32_t (ORTX_API*)(DeviceHandle, uint32_t, const uint8_t*, int32_t, int32_t, int32_t);
using DASetParmFn   = int32_t (ORTX_API*)(DeviceHandle, int32_t, uint32_t, int32_t, int32_t);
using MaskFn        = int32_t (ORTX_API*)(DeviceHandle, uint8_t);
using PortWrite8Fn  = int32_t (ORTX_API*)(DeviceHandle, uint32_t, uint8_t);

// Entry points in the order of ORTX_FUNCTIONS.
struct Entries {
    OpenFn open;
    HandleFn initialize;
    HandleFn close;
    DASetCycleFn daSetCycle;
    PortBWriteFn portBWrite;
    DASetParmFn daSetParm;
    MaskFn daStart;
    MaskFn daStop;
    PortWrite8Fn portWrite8;
};

// Set once, when the library is bound; read without the lock afterwards.
std::atomic<const Entries*> g_bound{nullptr};
Entries g_entries;
SRWLOCK g_lock = SRWLOCK_INIT;
OrtxBindFailure g_lastFailure;   // guarded by g_lock

class Exclusive {
public:
    Exclusive() { AcquireSRWLockExclusive(&g_lock); }
    ~Exclusive() { ReleaseSRWLockExclusive(&g_lock); }
    Exclusive(const Exclusive&) = delete;
    Exclusive& operator=(const Exclusive&) = delete;
};

constexpr int kProgramBits = sizeof(void*) * 8;

// A folder with its trailing backslash; empty if the system gave none.
std::wstring ProgramFolder()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, &path[0], DWORD(path.size()));
        if (length == 0)
            return std::wstring();
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    return path.substr(0, path.find_last_of(L"\\/") + 1);
}

std::wstring SystemFolder()
{
    wchar_t path[MAX_PATH];
    UINT length = GetSystemDirectoryW(path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return std::wstring();
    std::wstring folder(path, length);
    if (folder.back() != L'\\')
        folder += L'\\';
    return folder;
}

bool IsFile(const std::wstring& path)
{
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The PE machine of the file at path; 0 if it cannot be read or is no PE image.
uint16_t FileMachine(const std::wstring& path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    uint8_t header[4096];
    DWORD read = 0;
    BOOL ok = ReadFile(file, header, sizeof header, &read, nullptr);
    CloseHandle(file);
    return ok ? PeMachine(header, read) : 0;
}

std::wstring SystemText(DWORD error)
{
    wchar_t* text = nullptr;
    DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring result = length && text ? std::wstring(text, length) : std::wstring();
    if (text)
        LocalFree(text);
    return result;
}

// Loads the file by its full path; the library's own dependencies are looked for beside it and in
// the system folder only. Systems without those search flags get the older equivalent.
HMODULE LoadByPath(const std::wstring& path)
{
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module && GetLastError() == ERROR_INVALID_PARAMETER)
        module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    return module;
}

FARPROC Resolve(HMODULE module, const OrtxFunction& function)
{
    for (const std::string& name : OrtxExportNames(function, kProgramBits == 32))
        if (FARPROC entry = GetProcAddress(module, name.c_str()))
            return entry;
    return nullptr;
}

// Finds, checks, loads and resolves the library. Only the first file found is considered:
// the folders are searched in order, and that file is what the user is told about.
OrtxBindFailure Bind()
{
    OrtxBindFailure failure;
    std::wstring found;
    for (const std::wstring& folder : {ProgramFolder(), SystemFolder()}) {
        if (folder.empty())
            continue;
        failure.searched.push_back(folder.substr(0, folder.size() - 1));
        if (IsFile(folder + kLibraryName)) {
            found = folder + kLibraryName;
            break;
        }
    }
    if (found.empty()) {
        failure.result = OrtxBindResult::NotFound;
        return failure;
    }
    failure.searched.clear();
    failure.path = found;

    const int libraryBits = PeMachineBits(FileMachine(found));
    if (libraryBits != 0 && libraryBits != kProgramBits) {
        failure.result = OrtxBindResult::OtherBitness;
        failure.libraryBits = libraryBits;
        failure.programBits = kProgramBits;
        return failure;
    }

    HMODULE module = LoadByPath(found);
    if (!module) {
        failure.result = OrtxBindResult::LoadFailed;
        failure.systemError = GetLastError();
        failure.systemText = SystemText(failure.systemError);
        return failure;
    }

    FARPROC entries[ORTX_FUNCTION_COUNT] = {};
    for (std::size_t i = 0; i < ORTX_FUNCTION_COUNT; ++i) {
        entries[i] = Resolve(module, ORTX_FUNCTIONS[i]);
        if (!entries[i])
            failure.missing.push_back(ORTX_FUNCTIONS[i].name);
    }
    if (!failure.missing.empty()) {
        // Let go of it, so that the user can replace the file and try again.
        FreeLibrary(module);
        failure.result = OrtxBindResult::MissingFunction;
        return failure;
    }

    static_assert(sizeof(Entries) == sizeof entries, "one entry per function");
    g_entries.open       = reinterpret_cast<OpenFn>(reinterpret_cast<void*>(entries[0]));
    g_entries.initialize = reinterpret_cast<HandleFn>(reinterpret_cast<void*>(entries[1]));
    g_entries.close      = reinterpret_cast<HandleFn>(reinterpret_cast<void*>(entries[2]));
    g_entries.daSetCycle = reinterpret_cast<DASetCycleFn>(reinterpret_cast<void*>(entries[3]));
    g_entries.portBWrite = reinterpret_cast<PortBWriteFn>(reinterpret_cast<void*>(entries[4]));
    g_entries.daSetParm  = reinterpret_cast<DASetParmFn>(reinterpret_cast<void*>(entries[5]));
    g_entries.daStart    = reinterpret_cast<MaskFn>(reinterpret_cast<void*>(entries[6]));
    g_entries.daStop     = reinterpret_cast<MaskFn>(reinterpret_cast<void*>(entries[7]));
    g_entries.portWrite8 = reinterpret_cast<PortWrite8Fn>(reinterpret_cast<void*>(entries[8]));
    return OrtxBindFailure{};
}

// The bound entry points, binding now if need be; null if the library cannot be bound.
const Entries* BindOnce()
{
    if (const Entries* bound = g_bound.load(std::memory_order_acquire))
        return bound;
    Exclusive lock;
    if (const Entries* bound = g_bound.load(std::memory_order_acquire))
        return bound;
    g_lastFailure = Bind();
    if (g_lastFailure.result != OrtxBindResult::Bound)
        return nullptr;
    g_bound.store(&g_entries, std::memory_order_release);
    return &g_entries;
}

const Entries* Bound()
{
    return g_bound.load(std::memory_order_acquire);
}

}  // namespace

OrtxBindFailure OrtxLastBindFailure()
{
    Exclusive lock;
    return g_lastFailure;
}

std::wstring OrtxBindFailureText()
{
    return DescribeBindFailure(OrtxLastBindFailure());
}

extern "C" {

DeviceHandle ORTX_API ORTX_Open(int32_t reserved)
{
    const Entries* entries = BindOnce();
    return entries ? entries->open(reserved) : 0;
}

int32_t ORTX_API ORTX_Initialize(DeviceHandle h)
{
    const Entries* entries = Bound();
    return entries ? entries->initialize(h) : ORTX_NOT_BOUND;
}

int32_t ORTX_API ORTX_Close(DeviceHandle h)
{
    const Entries* entries = Bound();
    return entries ? entries->close(h) : ORTX_NOT_BOUND;
}

int32_t ORTX_API ORTX_DASetCycle(DeviceHandle h, int32_t channel, uint16_t countMinusOne, int32_t clockSelect)
{
    const Entries* entries = Bound();
    return entries ? entries->daSetCycle(h, channel, countMinusOne, clockSelect) : ORTX_NOT_BOUND;
}

int32_t ORTX_API ORTX_PortBWrite(DeviceHandle h, uint32_t address, const uint8_t* data, int32_t length, int32_t width,
                                 int32_t flags)
{
    const Entries* entries = Bound();
    return entries ? entries->portBWrite(h, address, data, length, width, flags) : ORTX_NOT_BOUND;
}

int32_t ORTX_API ORTX_DASetParm(DeviceHandle h, int32_t channel, uint32_t address, int32_t length, int32_t step)
{
    const Entries* entries = Bound();
    return entries ? entries->daSetParm(h, channel, address, length, step) : ORTX_NOT_BOUND;
}

int32_t ORTX_API ORTX_DAStart(DeviceHandle h, uint8_t mask)
{
    const Entries* entries = Bound();
    return entries ? entries->daStart(h, mask) : ORTX_NOT_BOUND;
}

int32_t ORTX_API ORTX_DAStop(DeviceHandle h, uint8_t mask)
{
    const Entries* entries = Bound();
    return entries ? entries->daStop(h, mask) : ORTX_NOT_BOUND;
}

int32_t ORTX_API ORTX_PortWrite8(DeviceHandle h, uint32_t address, uint8_t value)
{
    const Entries* entries = Bound();
    return entries ? entries->portWrite8(h, address, value) : ORTX_NOT_BOUND;
}

}  // extern "C"
