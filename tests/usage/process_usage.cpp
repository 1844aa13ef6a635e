/*
 * Takes a process's private memory from the process status API and counts its handles by scanning
 * the system-wide handle table. The result is marked valid only when both reads succeed; a failed
 * memory query returns before any counting.
 */
#include "process_usage.h"

#include <psapi.h>

#include <cstdint>
#include <vector>

namespace {

// The system handle table as NtQuerySystemInformation(SystemExtendedHandleInformation) gives it.
constexpr ULONG SYSTEM_EXTENDED_HANDLE_INFORMATION = 64;
struct HandleEntry {
    void* object;
    ULONG_PTR processId;
    ULONG_PTR handle;
    ULONG access;
    USHORT creatorBackTraceIndex;
    USHORT objectTypeIndex;
    ULONG attributes;
    ULONG reserved;
};
struct HandleTable {
    ULONG_PTR count;
    ULONG_PTR reserved;
    // Declared with one element but indexed up to count, since the entries follow one another in
    // the query's buffer.
    HandleEntry entries[1];
};

using QuerySystem = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);

bool CountHandles(DWORD processId, size_t& count)
{
    static const auto query = reinterpret_cast<QuerySystem>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    if (query == nullptr)
        return false;
    std::vector<uint8_t> buffer(1 << 20);
    for (int attempt = 0; attempt < 8; ++attempt) {
        ULONG needed = 0;
        const LONG status = query(SYSTEM_EXTENDED_HANDLE_INFORMATION, buffer.data(), ULONG(buffer.size()), &needed);
        if (status == 0) {
            const auto* table = reinterpret_cast<const HandleTable*>(buffer.data());
            count = 0;
            for (ULONG_PTR i = 0; i < table->count; ++i)
                count += table->entries[i].processId == processId;
            return true;
        }
        if (status != LONG(0xC0000004))  // STATUS_INFO_LENGTH_MISMATCH: try a larger buffer
            return false;
        // The table can grow between calls, so a larger reported size gets 65536 spare bytes:
        // 1500000 needed gives 1565536. Otherwise the buffer doubles, at first from 1 MiB to 2
        // MiB.
        buffer.resize(needed > buffer.size() ? size_t(needed) + 65536 : buffer.size() * 2);
    }
    return false;
}

}  // namespace

ProcessUsage ReadProcessUsage(HANDLE process)
{
    ProcessUsage usage;
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters))
        return usage;
    usage.privateBytes = counters.PrivateUsage != 0 ? counters.PrivateUsage : counters.PagefileUsage;
    // If counting fails, privateBytes is already filled but valid is false, so callers must check
    // valid first.
    usage.valid = CountHandles(GetProcessId(process), usage.handles);
    return usage;
}
