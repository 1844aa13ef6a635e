// The nine functions of ortx.h as forwarders into Ortelix.dll, loaded on the first ORTX_Open.
#include "ortx_binding.h"
#include "bind_failure_ids.h"
#include "ortx_functions.h"
#include "resource_text.h"
#include "system_text.h"

#include <windows.h>

#include <atomic>

namespace {

const wchar_t LIBRARY_NAME[] = L"Ortelix.dll";

// The library's entry points, one of each function's declared type.
struct Entries {
#define ORTX_ENTRY(name, result, params, args, bytes) result(ORTX_API* name) params;
    ORTX_FUNCTION_TABLE(ORTX_ENTRY)
#undef ORTX_ENTRY
};

// Set once, when the library is bound; read without the lock afterwards.
std::atomic<const Entries*> g_bound{nullptr};
Entries g_entries;
SRWLOCK g_lock = SRWLOCK_INIT;
OrtxBindFailure g_lastFailure;  // guarded by g_lock

class Exclusive {
public:
    Exclusive() { AcquireSRWLockExclusive(&g_lock); }
    ~Exclusive() { ReleaseSRWLockExclusive(&g_lock); }
    Exclusive(const Exclusive&) = delete;
    Exclusive& operator=(const Exclusive&) = delete;
};

constexpr int PROGRAM_BITS = sizeof(void*) * 8;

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
    for (const std::string& name : OrtxExportNames(function, PROGRAM_BITS == 32))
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
        if (IsFile(folder + LIBRARY_NAME)) {
            found = folder + LIBRARY_NAME;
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
    if (libraryBits != 0 && libraryBits != PROGRAM_BITS) {
        failure.result = OrtxBindResult::OtherBitness;
        failure.libraryBits = libraryBits;
        failure.programBits = PROGRAM_BITS;
        return failure;
    }

    HMODULE module = LoadByPath(found);
    if (!module) {
        failure.result = OrtxBindResult::LoadFailed;
        failure.systemError = GetLastError();
        failure.systemText = SystemErrorText(failure.systemError);
        return failure;
    }

    Entries entries = {};
#define ORTX_RESOLVE(name, result, params, args, bytes)                        \
    entries.name = reinterpret_cast<decltype(entries.name)>(                   \
        reinterpret_cast<void*>(Resolve(module, OrtxFunction{#name, bytes}))); \
    if (!entries.name)                                                         \
        failure.missing.push_back(#name);
    ORTX_FUNCTION_TABLE(ORTX_RESOLVE)
#undef ORTX_RESOLVE
    if (!failure.missing.empty()) {
        // Let go of it, so that the user can replace the file and try again.
        FreeLibrary(module);
        failure.result = OrtxBindResult::MissingFunction;
        return failure;
    }
    g_entries = entries;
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
    const auto text = [](UINT id) { return LoadResourceText(id); };
    const BindFailureTexts texts{text(IDS_BIND_NOT_FOUND), text(IDS_BIND_OTHER_BITNESS), text(IDS_BIND_MISSING_FUNCTION),
                                 text(IDS_BIND_LOAD_FAILED), text(IDS_BIND_ERROR_NUMBER), text(IDS_BIND_LIST_SEPARATOR)};
    return DescribeBindFailure(OrtxLastBindFailure(), texts);
}

namespace {

// ORTX_Open binds the library if need be and gives no handle when it cannot; the other functions
// use the library once bound and give ORTX_NOT_BOUND until then.
template <auto Function>
const Entries* EntriesFor()
{
    return Bound();
}
template <>
const Entries* EntriesFor<&ORTX_Open>()
{
    return BindOnce();
}

template <auto Function>
constexpr int32_t UNBOUND = ORTX_NOT_BOUND;
template <>
constexpr DeviceHandle UNBOUND<&ORTX_Open> = 0;

}  // namespace

extern "C" {

#define ORTX_FORWARDER(name, result, params, args, bytes)     \
    result ORTX_API name params                               \
    {                                                         \
        const Entries* entries = EntriesFor<&name>();         \
        return entries ? entries->name args : UNBOUND<&name>; \
    }
ORTX_FUNCTION_TABLE(ORTX_FORWARDER)
#undef ORTX_FORWARDER

}  // extern "C"
