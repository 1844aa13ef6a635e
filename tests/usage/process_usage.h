// What another process holds, read from outside: its handles and its private memory. Used by
// the long-running and attack tests to show that nothing piles up.
//
// Under Wine, GetProcessHandleCount answers 0 for every process, so handles are counted in the
// system's handle table (NtQuerySystemInformation), which the Wine server fills from its own
// books. Private memory is GetProcessMemoryInfo's commit charge: PrivateUsage, or where that
// is 0 (Wine, for another process) PagefileUsage, which Windows documents as the same figure
// and which Wine fills from the Linux process's accounts.
#pragma once

#include <windows.h>

#include <cstddef>

struct ProcessUsage {
    bool valid = false;
    size_t handles = 0;
    size_t privateBytes = 0;
};

// Reads the usage of the process the handle names (PROCESS_QUERY_INFORMATION | PROCESS_VM_READ).
ProcessUsage ReadProcessUsage(HANDLE process);
